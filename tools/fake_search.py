#!/usr/bin/env python3
"""Stand-in for the Bocha web-search API.

POST <base>/v1/web-search with {"query", "freshness", "summary", "count"}
answers {"code": 200, "data": {"queryContext": ..., "webPages": {"value": [...]}}}.
<base>/v1/fund/remaining answers the account balance. See tools/README.md.
"""

import sys

import fakeserve as fs


def page(i, query, with_summary):
    p = {"id": "https://api.bochaai.com/v1/#WebPages.%d" % (i - 1),
         "name": "%s - result %d" % (query, i),
         "url": "https://example.com/%d" % i,
         "displayUrl": "https://example.com/%d" % i,
         "snippet": "Result %d about %s." % (i, query),
         "siteName": "Example Site %d" % i,
         "siteIcon": "https://example.com/favicon.ico",
         "datePublished": "2024-07-22T08:00:00+08:00",
         "dateLastCrawled": "2024-07-22T08:00:00Z",
         "cachedPageUrl": None, "language": None,
         "isFamilyFriendly": None, "isNavigational": None}
    if with_summary:
        p["summary"] = "A longer summary of result %d about %s." % (i, query)
    return p


def error(status, code, msg, log_id):
    return fs.json_reply(status, {"code": code, "log_id": log_id, "msg": msg, "data": None})


def build_reply(args, request, spec):
    log_id = "fake%08d" % request.index
    search = request.path.endswith("/v1/web-search")
    balance = request.path.endswith("/v1/fund/remaining")
    if not (search or balance):
        return error(404, 404, "Not Found", log_id)
    if args.require_key is not None and request.header("Authorization") != "Bearer " + args.require_key:
        return error(401, 401, "Invalid API KEY", log_id)
    code = spec.get("code", 200)
    msg = spec.get("msg", None)

    if balance:
        # The amount goes out as a number token written exactly as given.
        remaining = str(spec.get("remaining", args.balance))
        data = spec.get("data")
        text = '{"code":%s,"log_id":"%s","msg":%s,"data":%s}' % (
            fs.dump_json(code), log_id, fs.dump_json(msg),
            fs.dump_json(data) if "data" in spec else '{"remaining":%s}' % remaining)
        return fs.Reply(200, [("Content-Type", "application/json")], [text.encode("utf-8")], "length")

    if request.method != "POST":
        return error(405, 405, "Method Not Allowed", log_id)
    body = request.json_body()
    if body is None or not isinstance(body.get("query"), str):
        return error(400, 400, "Invalid request body", log_id)
    query = body["query"]
    count = body.get("count", 10)
    count = count if isinstance(count, int) and count > 0 else 10
    with_summary = body.get("summary") is True
    if "pages" in spec:
        values = spec["pages"]          # used as they are, non-objects included
    else:
        values = [page(i, query, with_summary) for i in range(1, min(count, args.pages) + 1)]
    data = spec.get("data", {
        "_type": "SearchResponse",
        "queryContext": {"originalQuery": query},
        "webPages": {"webSearchUrl": "", "totalEstimatedMatches": len(values),
                     "value": values, "someResultsRemoved": False},
        "images": None, "videos": None})
    return fs.json_reply(200, {"code": code, "log_id": log_id, "msg": msg, "data": data})


def main():
    p = fs.common_arguments("Stand-in for the Bocha web-search API (/v1/web-search, /v1/fund/remaining).")
    p.add_argument("--pages", type=int, default=3, help="pages per search at most (default 3)")
    p.add_argument("--balance", default="88.00", help="the remaining balance (default 88.00)")
    p.add_argument("--require-key", metavar="KEY", help="answer 401 unless Authorization is 'Bearer KEY'")
    return fs.main(p, build_reply)


if __name__ == "__main__":
    sys.exit(main())
