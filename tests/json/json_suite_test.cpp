// Every parsing case of the public JSON test suite goes through the document
// parse inside a block of exactly its size: no crash, no read past the end,
// no hang. Leniency is expected, so n_ cases may be accepted.
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(JsonTestSuite, EveryCaseParsesSafely) {
    const fs::path dir = fs::path(QM_TEST_DATA_DIR) / "JSONTestSuite" / "test_parsing";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 318u);

    int objects = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string content = read_file(file);
        auto exact = std::make_unique<char[]>(std::max<std::size_t>(content.size(), 1));
        std::memcpy(exact.get(), content.data(), content.size());
        JsonDocument doc;
        const bool parsed = doc.parse(std::string_view(exact.get(), content.size()));
        EXPECT_EQ(parsed, content.find('{') != std::string::npos);
        EXPECT_LE(std::size_t(doc.root.length), content.size());

        const std::string name = file.filename().string();
        if (parsed && name.rfind("y_", 0) == 0 && content.find_first_not_of(" \t\r\n") == content.find('{')) {
            // A valid object document: written back and read again it gives the same text.
            ++objects;
            const std::string written = doc.root.to_text();
            JsonDocument again;
            ASSERT_TRUE(again.parse(written));
            EXPECT_EQ(again.root.to_text(), written);
        }
    }
    EXPECT_GT(objects, 10);
}

}  // namespace
}  // namespace qm::test
