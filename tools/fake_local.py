#!/usr/bin/env python3
"""Stand-in for a local model server: POST <base>/api/chat, and the model list
(GET <base>/api/tags, POST <base>/api/show).

With "stream" true (or absent) the reply is chunked, one JSON object per line,
each with message.content, then a final object with "done": true. With
"stream" false it is one such object holding the whole answer. Strings are
escaped the way Go's JSON encoder does (<, >, & as \\u003c, \\u003e, \\u0026).
See tools/README.md.
"""

import sys
import time

import fakeserve as fs


def model_names(args):
    return [m for m in (args.tags or "").split(",") if m]


def build_list_reply(args, request):
    """GET /api/tags and POST /api/show: the models this server offers."""
    if args.no_tags:
        return fs.Reply(404, [("Content-Type", "text/plain; charset=utf-8")], [b"404 page not found"])
    if args.tags_delay_ms > 0:
        time.sleep(args.tags_delay_ms / 1000.0)
    embedding = [m for m in (args.embedding or "").split(",") if m]
    if request.path == "/api/tags":
        models = [{"name": m, "model": m, "modified_at": "2025-01-01T00:00:00Z", "size": 1000,
                   "details": {"family": "fake"}} for m in model_names(args) + embedding]
        return fs.json_reply(200, {"models": models})
    if request.method != "POST":
        return fs.Reply(405, [("Content-Type", "text/plain; charset=utf-8")], [b"405 method not allowed"])
    body = request.json_body() or {}
    name = str(body.get("model", body.get("name", "")))
    if name not in model_names(args) + embedding:
        return fs.json_reply(404, {"error": "model '%s' not found" % name})
    reply = {"modelfile": "", "parameters": "", "template": "", "details": {"family": "fake"}}
    if not args.no_capabilities:
        reply["capabilities"] = ["embedding"] if name in embedding else ["completion", "tools"]
    return fs.json_reply(200, reply)


def build_reply(args, request, spec):
    if request.path in ("/api/tags", "/api/show"):
        return build_list_reply(args, request)
    if request.path != "/api/chat":
        return fs.Reply(404, [("Content-Type", "text/plain; charset=utf-8")], [b"404 page not found"])
    if request.method != "POST":
        return fs.Reply(405, [("Content-Type", "text/plain; charset=utf-8")], [b"405 method not allowed"])
    body = request.json_body()
    if body is None:
        return fs.json_reply(400, {"error": "invalid character in request body"})
    model = str(spec.get("model", body.get("model", "")))
    if args.models and model not in args.models.split(","):
        return fs.json_reply(404, {"error": 'model "%s" not found, try pulling it first' % model})

    answer = spec.get("content", args.content if args.content is not None
                      else "You asked: " + fs.last_user_text(body))
    think = spec.get("think", args.think)
    if isinstance(answer, list):
        content = [str(a) for a in answer]
    else:
        text = ("<think>\n%s\n</think>\n\n" % think if think is not None else "") + str(answer)
        content = fs.pieces(text, args.piece_chars)
    stream = bool(spec.get("stream", body.get("stream", True)))
    escape = spec.get("escape", args.escape)
    created = time.strftime("%Y-%m-%dT%H:%M:%S.000000000Z", time.gmtime())

    def line(piece, done):
        obj = {"model": model, "created_at": created,
               "message": {"role": "assistant", "content": piece}, "done": done}
        if done:
            obj.update({"done_reason": "stop", "total_duration": 1000000, "load_duration": 1000,
                        "prompt_eval_count": 10, "prompt_eval_duration": 1000,
                        "eval_count": len(content), "eval_duration": 1000})
        return (fs.dump_json(obj, escape) + "\n").encode("utf-8")

    if not stream:
        return fs.Reply(200, [("Content-Type", "application/json; charset=utf-8")],
                        [line("".join(content), True).rstrip(b"\n")], "length")
    if "lines" in spec:
        # Raw lines: objects are serialised, strings sent as they are.
        chunks = [((l if isinstance(l, str) else fs.dump_json(l, escape)) + "\n").encode("utf-8")
                  for l in spec["lines"]]
    else:
        chunks = [line(c, False) for c in content] + [line("", True)]
    return fs.Reply(200, [("Content-Type", "application/x-ndjson")], chunks, "chunked")


def main():
    p = fs.common_arguments("Stand-in for a local model server (POST <base>/api/chat).")
    p.add_argument("--content", help="answer text (default: 'You asked: ' and the question)")
    p.add_argument("--think", help="text of a <think> block put before the answer")
    p.add_argument("--piece-chars", type=int, default=4,
                   help="characters per streamed line (0: one line)")
    p.add_argument("--escape", choices=["go", "ascii", "none"], default="go",
                   help="go: <>& as \\u escapes (default); ascii: also every non-ASCII character")
    p.add_argument("--models", help="comma-separated model names to accept (default: any)")
    p.add_argument("--tags", default="deepseek-r1:7b",
                   help="comma-separated models listed by GET /api/tags (default: deepseek-r1:7b)")
    p.add_argument("--embedding", help="comma-separated embedding-only models, also listed")
    p.add_argument("--no-capabilities", action="store_true",
                   help="POST /api/show without a capabilities member, as older servers answer")
    p.add_argument("--no-tags", action="store_true", help="answer /api/tags and /api/show with 404")
    p.add_argument("--tags-delay-ms", type=int, default=0,
                   help="wait this long before answering /api/tags and /api/show")
    return fs.main(p, build_reply)


if __name__ == "__main__":
    sys.exit(main())
