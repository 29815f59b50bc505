// Our parser and writer beside pugixml on the same UTF-16LE bytes (pugixml in its minimal mode,
// which like ours decodes no entities and keeps no declarations as such).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include "messaging/xml_node.h"

#include <string>

using namespace sorvik::core;

namespace {

// Widens each char to one unit, which holds for ASCII alone: the bytes of a longer UTF-8 sequence
// would each become a character of their own.
OleString Ole(const std::string& ascii) {
    return OleString(ascii.begin(), ascii.end());
}

// A GetChangedFeature answer; features are added until the text holds at least minUnits units.
OleString CChangedFeatureAnswer(int features, size_t minUnits) {
    std::string text =
        "<Message><Header><ClientID>station-12-7f3a9c10</ClientID>"
        "<ServerContext>4711</ServerContext><ConnectionID>CN-00042</ConnectionID>"
        "<Result>OK</Result><Method>GetChangedFeature</Method></Header><Body>";
    for (int f = 0; f < features || text.size() < minUnits; ++f) {
        text += "<Feature><Name>Feature" + std::to_string(f) + "</Name>";
        for (int a = 0; a < 5; ++a) {
            text += "<Attribute><Name>Attribute" + std::to_string(a) + "</Name><Value>value " +
                    std::to_string(f * 5 + a) + "</Value></Attribute>";
        }
        text += "</Feature>";
    }
    return Ole(text + "</Body></Message>");
}

const OleString& Typical() {
    static const OleString text = CChangedFeatureAnswer(10, 0);
    return text;
}

const OleString& OneMiB() {
    static const OleString text = CChangedFeatureAnswer(0, (1u << 20) / sizeof(OLECHAR));
    return text;
}

void ParseOurs(benchmark::State& state, const OleString& text) {
    for (auto _ : state) {
        // The tree is freed at the end of each iteration, so the time covers building and
        // destroying it, as it does for the document in ParsePugixml.
        std::unique_ptr<CXMLNode> root = CXMLNode::Parse(text);
        if (root == nullptr)
            state.SkipWithError("answer did not parse");
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void ParsePugixml(benchmark::State& state, const OleString& text) {
    for (auto _ : state) {
        pugi::xml_document document;
        // load_buffer parses a copy of its own. An in-place parse would write into the static text
        // that the other benchmarks share.
        const pugi::xml_parse_result result =
            document.load_buffer(text.data(), text.size() * sizeof(OLECHAR), pugi::parse_minimal,
                                 pugi::encoding_utf16_le);
        if (!result)
            state.SkipWithError("pugixml refused the answer");
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void WriteOurs(benchmark::State& state, const OleString& text) {
    const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(text);
    OleString out;
    for (auto _ : state) {
        root->Serialize(out, true);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared once, outside the timed loop. As out is reused for each round, equality also
    // requires that Serialize replaces what it held instead of appending.
    if (out != text)
        state.SkipWithError("written text differs from the answer");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

struct CStringWriter : pugi::xml_writer {
    std::string bytes;
    void write(const void* data, size_t size) override {
        // pugixml delivers its output in pieces, so each call has to append.
        bytes.append(static_cast<const char*>(data), size);
    }
};

void WritePugixml(benchmark::State& state, const OleString& text) {
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size() * sizeof(OLECHAR), pugi::parse_minimal,
                         pugi::encoding_utf16_le);
    for (auto _ : state) {
        CStringWriter writer;
        writer.bytes.reserve(text.size() * sizeof(OLECHAR) + 64);
        document.save(writer, "", pugi::format_raw | pugi::format_no_declaration,
                      pugi::encoding_utf16_le);
        benchmark::DoNotOptimize(writer.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

// The captured arguments are evaluated when a benchmark runs, not when it is registered, so each
// text is built on first use and before the timed loop.
BENCHMARK_CAPTURE(ParseOurs, typical, Typical());
BENCHMARK_CAPTURE(ParsePugixml, typical, Typical());
BENCHMARK_CAPTURE(ParseOurs, one_mib, OneMiB());
BENCHMARK_CAPTURE(ParsePugixml, one_mib, OneMiB());
BENCHMARK_CAPTURE(WriteOurs, typical, Typical());
BENCHMARK_CAPTURE(WritePugixml, typical, Typical());
BENCHMARK_CAPTURE(WriteOurs, one_mib, OneMiB());
BENCHMARK_CAPTURE(WritePugixml, one_mib, OneMiB());

}  // namespace
