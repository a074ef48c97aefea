// Lines per second for the stream lines a chat reply is made of: the cloud's
// "data: {...choices[].delta...}" events of about 300 bytes and the local
// server's one-object-per-line "message" replies. Each line is parsed into a
// fresh tree and its content text read, by our parser and by nlohmann/json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

// Each piece is pasted verbatim inside a JSON string literal in both line formats, so its
// backslash sequences are already JSON escapes. The parsers must unescape quotes and line breaks,
// and one piece is raw bytes above 0x7F, so successive content reads cover different text.
const char* const kPieces[] = {
    "Hello",
    " there! Here is a",
    " short answer with \\\"quotes\\\" and a line break\\n\\n",
    "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE4\xBE\x8B\xE5\xAD\x90",
    "```cpp\\nint main() { return 0; }\\n```",
    " The function",
    " returns",
    " 42.",
};

// Builds one stream event per piece, eight in all. The counter is zero-padded to ten digits at the
// end of the id, so the lines differ in id but their length varies only with the piece.
std::vector<std::string> cloud_lines() {
    std::vector<std::string> lines;
    int n = 0;
    for (const char* piece : kPieces) {
        char line[1024];
        std::snprintf(line, sizeof line,
                      "data: {\"id\":\"5f3c9a7e-2b1d-4c8e-9a6f-0d%010d\",\"object\":\"chat.completion.chunk\","
                      "\"created\":1718345013,\"model\":\"deepseek-chat\",\"system_fingerprint\":"
                      "\"fp_a49d71b8a1_prod0425fp8\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"%s\"},"
                      "\"logprobs\":null,\"finish_reason\":null}]}",
                      n++, piece);
        lines.push_back(line);
    }
    return lines;
}

// The counter fills the two-digit seconds field of created_at (00 to 07), so each line carries its
// own timestamp.
std::vector<std::string> local_lines() {
    std::vector<std::string> lines;
    int n = 0;
    for (const char* piece : kPieces) {
        char line[1024];
        std::snprintf(line, sizeof line,
                      "{\"model\":\"deepseek-r1:7b\",\"created_at\":\"2025-01-20T09:15:%02d.123456789Z\","
                      "\"message\":{\"role\":\"assistant\",\"content\":\"%s\"},\"done\":false}",
                      n++, piece);
        lines.push_back(line);
    }
    return lines;
}

// The sum of all line lengths, which the benchmarks turn into an average size per parsed line.
std::size_t total_bytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

// A new JsonDocument in each iteration means building the tree is timed along with parsing. The
// whole line, including its "data: " prefix, goes to parse, while the nlohmann version below is
// given the text from the first brace.
void BM_Cloud_Quillmate(benchmark::State& state) {
    const auto lines = cloud_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        qm::JsonDocument doc;
        doc.parse(lines[i]);
        const qm::JsonArray* choices = doc.lookup("choices")->as_array();
        const qm::JsonObject* delta = choices->at(0)->as_object()->find("delta")->as_object();
        benchmark::DoNotOptimize(delta->find("content")->as_scalar()->text.size());
        // Round robin over the eight lines: after index 7, i wraps to 0.
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    // Bytes per item is the average line length. If the eight lines total 2,400 bytes, each
    // iteration counts 300. Iterations are multiplied before dividing, so the integer division
    // loses less.
    state.SetBytesProcessed(std::int64_t(state.iterations() * total_bytes(lines) / lines.size()));
}

void BM_Cloud_Nlohmann(benchmark::State& state) {
    const auto lines = cloud_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i];
        // nlohmann::json::parse throws parse_error on the "data: " prefix, so the iterator range
        // starts at the first '{' of the event.
        auto j = nlohmann::json::parse(line.begin() + std::ptrdiff_t(line.find('{')), line.end());
        // get_ref reads the stored string by reference, so no copy of the content is timed.
        benchmark::DoNotOptimize(j["choices"][0]["delta"]["content"].get_ref<const std::string&>().size());
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * total_bytes(lines) / lines.size()));
}

void BM_Local_Quillmate(benchmark::State& state) {
    const auto lines = local_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        qm::JsonDocument doc;
        doc.parse(lines[i]);
        // The single lookup with the path "message.content" does the work of the two member steps
        // the nlohmann version takes.
        benchmark::DoNotOptimize(doc.lookup("message.content")->as_scalar()->text.size());
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * total_bytes(lines) / lines.size()));
}

void BM_Local_Nlohmann(benchmark::State& state) {
    const auto lines = local_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        // Local lines have no prefix, so the whole line is parsed.
        auto j = nlohmann::json::parse(lines[i]);
        benchmark::DoNotOptimize(j["message"]["content"].get_ref<const std::string&>().size());
        i = (i + 1) % lines.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * total_bytes(lines) / lines.size()));
}

BENCHMARK(BM_Cloud_Quillmate);
BENCHMARK(BM_Cloud_Nlohmann);
BENCHMARK(BM_Local_Quillmate);
BENCHMARK(BM_Local_Nlohmann);

}  // namespace

BENCHMARK_MAIN();
