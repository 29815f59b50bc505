#include "messaging/xml_node.h"

#include <gtest/gtest.h>

using namespace sorvik::core;

namespace {

OleString Written(const CXMLNode& node, bool withOwnTags = true) {
    OleString out;
    node.Serialize(out, withOwnTags);
    return out;
}

struct CParseCase {
    const char* row;
    const OLECHAR* input;
    const OLECHAR* written;  // the parsed tree written out again; null when Parse refuses
};

// The written form shows the tree: each element's text stands after its children.
const CParseCase kParseCases[] = {
    {"empty text", OLESTR(""), nullptr},
    {"element with text", OLESTR("<a>x</a>"), OLESTR("<a>x</a>")},
    {"trailing line break", OLESTR("<a>x</a>\n"), nullptr},
    {"trailing text", OLESTR("<a></a>z"), nullptr},
    {"leading space", OLESTR(" <a>x</a>"), nullptr},
    {"leading text only", OLESTR("x"), nullptr},
    {"unclosed root", OLESTR("<a><b>1</b>"), OLESTR("<a><b>1</b></a>")},
    {"unclosed child", OLESTR("<a><b>1</a>"), nullptr},
    {"unclosed child at end", OLESTR("<a><b>1"), nullptr},
    {"close tag differs in case", OLESTR("<a>x</A>"), nullptr},
    {"close tag longer", OLESTR("<a>x</ab>"), nullptr},
    {"close tag shorter", OLESTR("<ab>x</a>"), nullptr},
    {"close tag before any open", OLESTR("</a>"), nullptr},
    {"later text replaces earlier", OLESTR("<a>x<b></b>y</a>"), OLESTR("<a><b></b>y</a>")},
    {"whitespace between elements", OLESTR("<a>\n<b>1</b>\n\t</a>"), OLESTR("<a><b>1</b>\n\t</a>")},
    {"sibling after root", OLESTR("<a></a><b></b>"), OLESTR("<a><b></b></a>")},
    {"text after root", OLESTR("<a>x</a>z<b></b>"), OLESTR("<a><b></b>z</a>")},
    {"root closed twice", OLESTR("<a>x</a></a>"), OLESTR("<a>x</a>")},
    {"stray close after root", OLESTR("<a><b></b></a></b>"), nullptr},
    {"attribute", OLESTR("<a k=\"1\">x</a>"), nullptr},
    {"name with a space", OLESTR("<a b>x</a b>"), OLESTR("<a b>x</a b>")},
    {"empty-element tag", OLESTR("<a><b/></a>"), nullptr},
    {"empty-element tag, root unclosed", OLESTR("<a><b/>"), nullptr},
    {"declaration becomes the root", OLESTR("<?xml version=\"1.0\"?><Message></Message>"),
     OLESTR("<?xml version=\"1.0\"?><Message></Message></?xml version=\"1.0\"?>")},
    {"comment becomes the root", OLESTR("<!-- c --><a></a>"),
     OLESTR("<!-- c --><a></a></!-- c -->")},
    {"entities stay as written", OLESTR("<a>&lt;&amp;&#65;&quot;</a>"),
     OLESTR("<a>&lt;&amp;&#65;&quot;</a>")},
    {"greater-than in text", OLESTR("<a>x>y</a>"), OLESTR("<a>x>y</a>")},
    {"less-than without greater-than", OLESTR("<a>x<"), nullptr},
    {"open tag without end", OLESTR("<a"), nullptr},
    {"close tag without end", OLESTR("<a>x</a"), nullptr},
    {"lone less-than", OLESTR("<"), nullptr},
    {"lone close opener", OLESTR("</"), nullptr},
    {"empty names", OLESTR("<><>1</></>"), OLESTR("<><>1</></>")},
    {"non-ASCII text", OLESTR("<a>\u00e9\u4e2d</a>"), OLESTR("<a>\u00e9\u4e2d</a>")},
};

TEST(XmlNodeParse, Consequences) {
    for (const CParseCase& c : kParseCases) {
        SCOPED_TRACE(c.row);
        const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(c.input);
        if (c.written == nullptr) {
            EXPECT_EQ(root, nullptr);
        } else {
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->GetParent(), nullptr);
            EXPECT_EQ(Written(*root), c.written);
        }
    }
}

TEST(XmlNodeParse, BuildsChildrenInOrderWithParents) {
    const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(OLESTR("<a><b>1</b><c>2</c></a>"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetNextChild(), nullptr) << "the cursor starts empty";
    CXMLNode* b = root->GetFirstChild();
    CXMLNode* c = root->GetNextChild();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // Asked twice to show that the cursor stays at the end instead of wrapping round to b.
    EXPECT_EQ(root->GetNextChild(), nullptr);
    EXPECT_EQ(root->GetNextChild(), nullptr);
    EXPECT_EQ(b->GetName(), OLESTR("b"));
    EXPECT_EQ(b->GetText(), OLESTR("1"));
    EXPECT_EQ(c->GetName(), OLESTR("c"));
    EXPECT_EQ(b->GetParent(), root.get());
    EXPECT_EQ(root->GetFirstChild(), b) << "GetFirstChild starts over";
}

TEST(XmlNode, CursorOverEmptyAndGrowingChildren) {
    CXMLNode root(nullptr, OLESTR("r"));
    EXPECT_EQ(root.GetFirstChild(), nullptr);
    CXMLNode* a = root.AddChild(OLESTR("a"), OLESTR("1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetParent(), &root);
    EXPECT_EQ(root.GetFirstChild(), a);
    CXMLNode* b = root.AddChild(OLESTR("b"));
    // GetFirstChild returned a and moved the cursor on past it, which was then the end. Appending
    // b does not bring the cursor back, so b is reached after GetFirstChild starts over.
    EXPECT_EQ(root.GetNextChild(), nullptr) << "the cursor had passed the last child";
    EXPECT_EQ(root.GetFirstChild(), a);
    EXPECT_EQ(root.GetNextChild(), b);
    EXPECT_EQ(root.GetNextChild(), nullptr);
}

struct CTextCase {
    const char* row;
    const OLECHAR* input;
    const OLECHAR* text;
};

const CTextCase kTextCases[] = {
    {"only a child", OLESTR("<v><x>1</x></v>"), OLESTR("<x>1</x>")},
    {"two children", OLESTR("<v><x>1</x><y></y></v>"), OLESTR("<x>1</x><y></y>")},
    {"line break before the child", OLESTR("<v>\n<x>1</x></v>"), OLESTR("\n")},
    {"line break after the child", OLESTR("<v><x>1</x>\n</v>"), OLESTR("\n")},
    {"last run of text wins", OLESTR("<v>\r\n<x>1</x>\n</v>"), OLESTR("\n")},
    {"nested children", OLESTR("<v><x><y>2</y>1</x></v>"), OLESTR("<x><y>2</y>1</x>")},
    {"no children, no text", OLESTR("<v></v>"), OLESTR("")},
};

TEST(XmlNode, GetText) {
    for (const CTextCase& c : kTextCases) {
        SCOPED_TRACE(c.row);
        const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(c.input);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetText(), c.text);
    }
}

// The first GetText stores the children's written form as v's own text. The later y is therefore
// missing from the second call, and Serialize writes x and y followed by the stored "<x>1</x>", so
// x appears twice.
TEST(XmlNode, GetTextKeepsWhatItWrote) {
    CXMLNode v(nullptr, OLESTR("v"));
    v.AddChild(OLESTR("x"), OLESTR("1"));
    EXPECT_EQ(v.GetText(), OLESTR("<x>1</x>"));
    v.AddChild(OLESTR("y"));
    EXPECT_EQ(v.GetText(), OLESTR("<x>1</x>"));
    EXPECT_EQ(Written(v), OLESTR("<v><x>1</x><y></y><x>1</x></v>"));
}

TEST(XmlNodeSerialize, WritesTextAfterChildrenWithoutEscaping) {
    CXMLNode root(nullptr, OLESTR("a"), OLESTR("t&<"));
    CXMLNode* b = root.AddChild(OLESTR("b"));
    b->AddChild(OLESTR("c"), OLESTR("1"));
    root.AddChild(OLESTR("d"), OLESTR(" "));
    EXPECT_EQ(Written(root), OLESTR("<a><b><c>1</c></b><d> </d>t&<</a>"));
    // Leaving out the top node's tags leaves out its text too: "t&<" is gone, while the texts of c
    // and d stay.
    EXPECT_EQ(Written(root, false), OLESTR("<b><c>1</c></b><d> </d>"));
    EXPECT_EQ(Written(*b), OLESTR("<b><c>1</c></b>")) << "a subtree stops at its own top";
    EXPECT_EQ(Written(*b, false), OLESTR("<c>1</c>"));
}

TEST(XmlNodeSerialize, ReplacesWhatTheOutputHeld) {
    CXMLNode root(nullptr, OLESTR("a"));
    OleString out = OLESTR("old");
    root.Serialize(out, true);
    EXPECT_EQ(out, OLESTR("<a></a>"));
    root.Serialize(out, false);
    EXPECT_EQ(out, OLESTR(""));
}

TEST(XmlNodeSerialize, TextWithLessThanDoesNotParseBack) {
    CXMLNode root(nullptr, OLESTR("a"), OLESTR("<b>"));
    // The text is written raw, giving "<a><b></a>": Parse takes "<b>" as an open tag, which "</a>"
    // then does not match.
    EXPECT_EQ(CXMLNode::Parse(Written(root)), nullptr);
}

TEST(XmlNodeSerialize, EnvelopeEstimateAndReserve) {
    CXMLNode message(nullptr, OLESTR("Message"));
    message.AddChild(OLESTR("Header"));
    message.AddChild(OLESTR("Body"));
    // An element counts twice its name plus 5 for brackets and slash: Message 19, Header 17 and
    // Body 13 make 49.
    EXPECT_EQ(message.EstimateLength(), 49u);
    OleString out;
    message.Serialize(out, true);
    EXPECT_EQ(out.size(), 49u);
    EXPECT_GE(out.capacity(), 81u);
}

TEST(XmlNode, EstimateLength) {
    struct CCase {
        const char* row;
        const OLECHAR* input;
        size_t estimate;
    };
    const CCase cases[] = {
        {"one element", OLESTR("<a>xy</a>"), 9},
        {"nested texts", OLESTR("<ab><c>1</c>22</ab>"), 19},
        {"empty names count nothing", OLESTR("<><a>1</a>x</>"), 8 + 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.row);
        const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(c.input);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->EstimateLength(), c.estimate);
    }
}

// A hostile controller can nest as deep as it likes; nothing may recurse per level.
TEST(XmlNode, MillionLevelsDeep) {
    constexpr size_t kDepth = 1'000'000;
    OleString text;
    text.reserve(kDepth * 7 + 1);
    for (size_t i = 0; i < kDepth; ++i)
        text += OLESTR("<a>");
    text += OLESTR("x");
    for (size_t i = 0; i < kDepth; ++i)
        text += OLESTR("</a>");

    std::unique_ptr<CXMLNode> root = CXMLNode::Parse(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->EstimateLength(), text.size());
    EXPECT_EQ(Written(*root), text);
    const OleString& inner = root->GetText();
    // The root has no text of its own, so GetText writes everything below it: the input less the
    // outer "<a>" and "</a>", 3 + 4 characters.
    EXPECT_EQ(inner.size(), text.size() - 7);
    EXPECT_EQ(OleStringView(inner), OleStringView(text).substr(3, text.size() - 7));
    // Destruction is tested as well: a destructor that went one call deeper per level could
    // exhaust the stack here.
    root.reset();
}

}  // namespace
