#!/usr/bin/env python3
"""Stand-in for the cloud chat API: POST <base>/chat/completions and the model
list GET <base>/models.

Streams server-sent events in chunked framing when the request asks for a
stream, else sends one JSON object. The model "deepseek-reasoner" (any case)
gets reasoning_content pieces before the content pieces. Usage objects carry
every count the client reads. See tools/README.md.
"""

import sys
import time

import fakeserve as fs


def error_body(message, kind, code):
    return {"error": {"message": message, "type": kind, "param": None, "code": code}}


def usage_for(body, content, reasoning):
    """Deterministic counts derived from the texts, so tests can predict them."""
    prompt = 0
    for m in body.get("messages", []) if isinstance(body.get("messages"), list) else []:
        if isinstance(m, dict) and isinstance(m.get("content"), str):
            prompt += len(m["content"]) + 4
    completion = len("".join(content)) + len("".join(reasoning))
    usage = {
        "prompt_tokens": prompt,
        "completion_tokens": completion,
        "total_tokens": prompt + completion,
        "prompt_tokens_details": {"cached_tokens": 0},
        "prompt_cache_hit_tokens": 0,
        "prompt_cache_miss_tokens": prompt,
    }
    if reasoning:
        usage["completion_tokens_details"] = {"reasoning_tokens": len("".join(reasoning))}
    return usage


def build_models_reply(args, request):
    """GET <base>/models: the ids of the models this host offers."""
    if request.method != "GET":
        return fs.json_reply(405, error_body("Method Not Allowed", "invalid_request_error", "method"))
    if args.require_key is not None and request.header("Authorization") != "Bearer " + args.require_key:
        return fs.json_reply(401, error_body(
            "Authentication Fails, Your api key is invalid", "authentication_error", "invalid_request_error"))
    data = [{"id": m, "object": "model", "owned_by": "fake"} for m in args.list_models.split(",") if m]
    return fs.json_reply(200, {"object": "list", "data": data})


def build_reply(args, request, spec):
    if request.path.endswith("/models"):
        return build_models_reply(args, request)
    if not request.path.endswith("/chat/completions"):
        return fs.json_reply(404, error_body("Not Found", "invalid_request_error", "not_found"))
    if request.method != "POST":
        return fs.json_reply(405, error_body("Method Not Allowed", "invalid_request_error", "method"))
    if args.require_key is not None and request.header("Authorization") != "Bearer " + args.require_key:
        return fs.json_reply(401, error_body(
            "Authentication Fails, Your api key is invalid", "authentication_error", "invalid_request_error"))
    body = request.json_body()
    if body is None:
        return fs.json_reply(400, error_body(
            "Failed to parse the request body as JSON", "invalid_request_error", "invalid_request_error"))
    if not isinstance(body.get("messages"), list):
        return fs.json_reply(422, error_body(
            "Failed to deserialize the JSON body into the target type: missing field `messages`",
            "invalid_request_error", "invalid_request_error"))

    model = str(spec.get("model", body.get("model", "deepseek-chat")))
    reasoner = model.lower() == "deepseek-reasoner"
    content = fs.pieces(spec.get("content", args.content if args.content is not None
                                 else "You asked: " + fs.last_user_text(body)), args.piece_chars)
    reasoning_default = args.reasoning if args.reasoning is not None else (
        "Thinking about the question." if reasoner else None)
    reasoning = fs.pieces(spec.get("reasoning", reasoning_default), args.piece_chars)
    stream = bool(spec.get("stream", body.get("stream", False)))
    usage = spec["usage"] if "usage" in spec else (None if args.no_usage else usage_for(body, content, reasoning))
    escape = spec.get("escape", "none")

    headers = [("Content-Type", "text/event-stream; charset=utf-8" if stream else "application/json")]
    if args.cookie is not None:
        headers.append(("Set-Cookie", "HWWAFSESID=%s; path=/" % args.cookie))
        headers.append(("Set-Cookie", "HWWAFSESTIME=%d; path=/" % int(time.time() * 1000)))

    ident = "fake-%04d" % request.index
    created = int(time.time())
    if not stream:
        message = {"role": "assistant", "content": "".join(content)}
        if reasoning or reasoner:
            message["reasoning_content"] = "".join(reasoning)
        whole = {"id": ident, "object": "chat.completion", "created": created, "model": model,
                 "choices": [{"index": 0, "message": message, "logprobs": None, "finish_reason": "stop"}],
                 "system_fingerprint": "fp_fake"}
        if usage is not None:
            whole["usage"] = usage
        return fs.Reply(200, headers, [fs.dump_json(whole, escape).encode("utf-8")], "length")

    def event(delta, finish=None, with_usage=False):
        obj = {"id": ident, "object": "chat.completion.chunk", "created": created, "model": model,
               "system_fingerprint": "fp_fake",
               "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}]}
        if with_usage and usage is not None:
            obj["usage"] = usage
        return ("data: " + fs.dump_json(obj, escape) + "\n\n").encode("utf-8")

    if "events" in spec:
        # Raw data payloads: objects are serialised, strings sent as they are.
        chunks = [("data: %s\n\n" % (e if isinstance(e, str) else fs.dump_json(e, escape))).encode("utf-8")
                  for e in spec["events"]]
    else:
        first = {"role": "assistant", "content": None if reasoning else ""}
        if reasoning:
            first["reasoning_content"] = ""
        chunks = [event(first)]
        chunks += [event({"content": None, "reasoning_content": r}) for r in reasoning]
        chunks += [event({"content": c, "reasoning_content": None} if reasoning else {"content": c})
                   for c in content]
        chunks.append(event({"content": ""}, "stop", with_usage=True))
    if spec.get("done", True):
        chunks.append(b"data: [DONE]\n\n")
    return fs.Reply(200, headers, chunks, "chunked")


def main():
    p = fs.common_arguments("Stand-in for the cloud chat API (POST <base>/chat/completions).")
    p.add_argument("--content", help="answer text (default: 'You asked: ' and the question)")
    p.add_argument("--reasoning", help="reasoning text (default for deepseek-reasoner only)")
    p.add_argument("--piece-chars", type=int, default=4,
                   help="characters per streamed piece (0: one piece)")
    p.add_argument("--cookie", help="send Set-Cookie HWWAFSESID=<value>; path=/ with every reply")
    p.add_argument("--require-key", metavar="KEY", help="answer 401 unless Authorization is 'Bearer KEY'")
    p.add_argument("--no-usage", action="store_true", help="send no usage object")
    p.add_argument("--list-models", default="deepseek-chat,deepseek-reasoner",
                   help="comma-separated model ids listed by GET <base>/models")
    return fs.main(p, build_reply)


if __name__ == "__main__":
    sys.exit(main())
