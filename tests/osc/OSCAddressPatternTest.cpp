/*
 * Tests OSCAddress and OSCAddressPattern through their public behaviour. Valid text is kept, and
 * invalid text falls back to "/", printing exactly one line on standard error in some paths and
 * nothing in others. Patterns derive a full-match regex and a path regex whose exact strings are
 * pinned down by worked examples. Further tests check that assigning invalid text leaves the whole
 * object unchanged, and that copies, moves and concurrent readers see the same derived
 * expressions. The last tests show how matches and matchesPath behave on plain, wildcard and
 * uncompilable patterns.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "osc/OSCAddressPattern.h"

namespace vantora {
namespace {

// The exact line expected for each rejected text; the text is quoted as given, even when it is
// empty.
std::string rejectionLine(const std::string& text) { return "\"" + text + "\" is an invalid address\n"; }

// The captured standard error ends with exactly this one rejection line.
void expectOneRejection(const std::string& err, const std::string& text) {
  const std::string line = rejectionLine(text);
  // Guards the substr below: if err were shorter than line, the unsigned start offset would wrap
  // around.
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(err.substr(err.size() - line.size()), line);
  // A single newline in all of err means nothing else was printed as a full line besides the
  // rejection.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(OSCAddressTest, ValidTextIsKept) {
  testing::internal::CaptureStderr();
  OSCAddress address("/a/b");
  EXPECT_EQ(address.string(), "/a/b");
  EXPECT_EQ(OSCAddress().string(), "/");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OSCAddressTest, InvalidTextIsRejectedWithOneLine) {
  // Covers an empty text, whitespace, a double slash, a missing leading slash, each wildcard
  // character, a tab and a two-byte non-ASCII sequence.
  for (const std::string text :
       {"", "/a b", "/a//b", "a/b", "/a*", "/a,b", "/a?", "/[a]", "/{a}", "/a\t", "/a\xC2\xA0"}) {
    Diagnostics::reset();  // each case has the whole line budget
    testing::internal::CaptureStderr();
    OSCAddress address(text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(address.string(), "/") << text;
    expectOneRejection(err, text);
  }
}

TEST(OSCAddressTest, AssigningInvalidTextKeepsThePrevious) {
  OSCAddress address("/a");
  testing::internal::CaptureStderr();
  // setString reports the failure through its return value and still prints the rejection line.
  EXPECT_FALSE(address.setString("bad"));
  expectOneRejection(testing::internal::GetCapturedStderr(), "bad");
  EXPECT_EQ(address.string(), "/a");
  EXPECT_TRUE(address.setString("/c/d"));
  EXPECT_EQ(address.string(), "/c/d");
}

// One pattern with the regex and path regex it must derive, written as C++ literals, so
// backslashes appear doubled.
struct PatternExample {
  const char* text;
  const char* regex;
  const char* regexPath;
};

class PatternExamples : public ::testing::TestWithParam<PatternExample> {};

// The member accessors and the static conversions must agree; the path regex is built from the
// regex, not from the raw text.
TEST_P(PatternExamples, DerivedExpressions) {
  const PatternExample& e = GetParam();
  OSCAddressPattern pattern(e.text);
  EXPECT_EQ(pattern.string(), e.text);
  EXPECT_EQ(pattern.regex(), e.regex);
  EXPECT_EQ(pattern.regexPath(), e.regexPath);
  EXPECT_EQ(OSCAddressPattern::convertToRegex(e.text), e.regex);
  EXPECT_EQ(OSCAddressPattern::buildPathRegex(e.regex), e.regexPath);
}

INSTANTIATE_TEST_SUITE_P(Examples, PatternExamples,
                         ::testing::Values(PatternExample{"/", "^/$", "^/$|^/$"},
                                           PatternExample{"/a/{b,c}", "^/a/(b|c)$", "^/$|^/a$|^/a/(b|c)$"},
                                           PatternExample{"/foo.bar", "^/foo\\.bar$", "^/$|^/foo\\.bar$"},
                                           PatternExample{"/x+y", "^/x\\+y$", "^/$|^/x\\+y$"},
                                           PatternExample{"/a?c/[!0-9]", "^/a[^/]c/[^0-9]$",
                                                          "^/$|^/a[^$|^/a[^/]c$|^/a[^/]c/[^0-9]$"},
                                           PatternExample{
                                               "/live/midi/*", "^/live/midi/[^/]*$",
                                               "^/$|^/live$|^/live/midi$|^/live/midi/[^$|^/live/midi/[^/]*$"},
                                           PatternExample{"//x", "^.*/x$", "^/$|^/*$|^/*/x$"},
                                           PatternExample{"/a\\b(c)^$|", "^/a\\\\b\\(c\\)\\^\\$\\|$",
                                                          "^/$|^/a\\\\b\\(c\\)\\^\\$\\|$"}));

TEST(OSCAddressPatternTest, DefaultValue) {
  OSCAddressPattern pattern;
  EXPECT_EQ(pattern.string(), "/");
  EXPECT_EQ(pattern.regex(), "^/$");
  EXPECT_EQ(pattern.regexPath(), "^/$");
  EXPECT_EQ(pattern, OSCAddressPattern());
  // Both hold the text "/" yet compare unequal, so equality takes more than the text into account.
  EXPECT_NE(pattern, OSCAddressPattern("/"));  // built from "/", the path expression is derived
}

// Unlike OSCAddress and setString, the constructor falls back to "/" silently, and parse rejects
// the same texts by returning nothing.
TEST(OSCAddressPatternTest, InvalidTextGivesTheDefaultWithoutALine) {
  for (const char* text :
       {"live/x", "/a///b", "/a ", "/a[]", "/a[b", "/a]b[", "/{a", "/{}", "/a,b", "/{a}{", ""}) {
    testing::internal::CaptureStderr();
    OSCAddressPattern pattern(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
    EXPECT_EQ(pattern.string(), "/") << text;
    EXPECT_EQ(pattern.regex(), "^/$") << text;
    EXPECT_EQ(pattern.regexPath(), "^/$") << text;
    EXPECT_FALSE(OSCAddressPattern::isValidPattern(text)) << text;
    EXPECT_FALSE(OSCAddressPattern::parse(text)) << text;
  }
}

TEST(OSCAddressPatternTest, ValidTexts) {
  // "/a//b" is valid here though OSCAddress rejects it, since "//" is a pattern wildcard; "/[!]"
  // and "/{,a}" show that a class may hold just '!' and an alternative list may start with a
  // comma.
  for (const char* text : {"/a//b", "/[!a-c]x", "/{a,b}/c", "/x+y", "/", "/a/b", "/[!]", "/{,a}", "/é"}) {
    EXPECT_TRUE(OSCAddressPattern::isValidPattern(text)) << text;
    std::optional<OSCAddressPattern> parsed = OSCAddressPattern::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->string(), text);
    // A parsed pattern must equal one constructed from the same text, including its derived
    // expressions.
    EXPECT_EQ(*parsed, OSCAddressPattern(text));
  }
}

TEST(OSCAddressPatternTest, AssigningInvalidTextKeepsTheWholePattern) {
  OSCAddressPattern pattern("/a");
  const std::string regex = pattern.regex();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pattern.setString("bad"));
  expectOneRejection(testing::internal::GetCapturedStderr(), "bad");
  EXPECT_EQ(pattern.string(), "/a");
  EXPECT_EQ(pattern.regex(), regex);
  // After the failed assignment the path regex still derives from "/a", so nothing of "bad"
  // reached the derived state.
  EXPECT_EQ(pattern.regexPath(), "^/$|^/a$");

  EXPECT_TRUE(pattern.setString("/b/{c,d}"));
  EXPECT_EQ(pattern.regex(), "^/b/(c|d)$");
  EXPECT_EQ(pattern.regexPath(), "^/$|^/b$|^/b/(c|d)$");
}

TEST(OSCAddressPatternTest, CopiesAndMovesCarryTheExpressions) {
  OSCAddressPattern original("/a/{b,c}");
  (void)original.regex();  // derived before the copy
  // The copy is read only after copying, so its derived expressions must carry over; moves and
  // both kinds of assignment are checked the same way.
  OSCAddressPattern copy = original;
  EXPECT_EQ(copy.regexPath(), "^/$|^/a$|^/a/(b|c)$");
  OSCAddressPattern moved = std::move(copy);
  EXPECT_EQ(moved.regex(), "^/a/(b|c)$");
  OSCAddressPattern assigned;
  assigned = moved;
  EXPECT_EQ(assigned.regexPath(), "^/$|^/a$|^/a/(b|c)$");
  assigned = OSCAddressPattern("/q");
  EXPECT_EQ(assigned.regex(), "^/q$");
}

TEST(OSCAddressPatternTest, ConcurrentReadersSeeTheSameExpressions) {
  const OSCAddressPattern pattern("/a/b/c/{d,e}");
  std::vector<std::thread> readers;
  std::vector<const std::string*> seen(4);
  // Each thread keeps the address of the string regexPath returns; equal addresses mean all four
  // threads got one shared string, not separate copies.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { seen[i] = &pattern.regexPath(); });
  for (auto& t : readers) t.join();
  for (const std::string* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], "^/$|^/a$|^/a/b$|^/a/b/c$|^/a/b/c/(d|e)$");
}

TEST(OSCAddressPatternTest, Matching) {
  OSCAddressPattern pattern("/a/{b,c}");
  EXPECT_TRUE(pattern.matches(OSCAddress("/a/b")));
  EXPECT_TRUE(pattern.matches(OSCAddress("/a/c")));
  EXPECT_FALSE(pattern.matches(OSCAddress("/a/d")));
  EXPECT_FALSE(pattern.matches(OSCAddress("/a/b/c")));
  // matchesPath accepts the root and each leading part of a match, following the "^/$|^/a$|..."
  // alternatives.
  EXPECT_TRUE(pattern.matchesPath(OSCAddress("/")));
  EXPECT_TRUE(pattern.matchesPath(OSCAddress("/a")));
  EXPECT_TRUE(pattern.matchesPath(OSCAddress("/a/b")));
  EXPECT_FALSE(pattern.matchesPath(OSCAddress("/b")));
}

TEST(OSCAddressPatternTest, WildcardMatching) {
  OSCAddressPattern star("/live/midi/*");
  EXPECT_TRUE(star.matches(OSCAddress("/live/midi/note_on")));
  EXPECT_FALSE(star.matches(OSCAddress("/live/midi/a/b")));
  EXPECT_FALSE(star.matchesPath(OSCAddress("/live")));  // its path expression is cut apart
  OSCAddressPattern negated("/a?c/[!0-9]");
  EXPECT_TRUE(negated.matches(OSCAddress("/abc/x")));
  EXPECT_FALSE(negated.matches(OSCAddress("/abc/5")));
  OSCAddressPattern deep("//x");
  // "//x" reaches x at any depth, and its path form also accepts "/x" itself.
  EXPECT_TRUE(deep.matches(OSCAddress("/a/b/x")));
  EXPECT_TRUE(deep.matchesPath(OSCAddress("/x")));
  OSCAddressPattern literal("/foo.bar");
  EXPECT_TRUE(literal.matches(OSCAddress("/foo.bar")));
  EXPECT_FALSE(literal.matches(OSCAddress("/fooxbar")));
}

TEST(OSCAddressPatternTest, ExpressionThatDoesNotCompileMatchesNothing) {
  OSCAddressPattern pattern("/[z-a]");  // a valid pattern whose class range runs backwards
  ASSERT_EQ(pattern.string(), "/[z-a]");
  // std::regex rejects the backwards range, and both matching calls must then return false rather
  // than fail.
  EXPECT_FALSE(pattern.matches(OSCAddress("/a")));
  EXPECT_FALSE(pattern.matchesPath(OSCAddress("/")));
}

TEST(OSCAddressPatternTest, BuildPathRegexOnShortInputs) {
  // Inputs shorter than the "^/" and "$" that buildPathRegex strips leave one empty component,
  // which yields the root alternative twice; a trailing slash leaves an empty last component,
  // giving "^/a/$".
  EXPECT_EQ(OSCAddressPattern::buildPathRegex(""), "^/$|^/$");
  EXPECT_EQ(OSCAddressPattern::buildPathRegex("$"), "^/$|^/$");
  EXPECT_EQ(OSCAddressPattern::buildPathRegex("^/a/$"), "^/$|^/a$|^/a/$");
}

}  // namespace
}  // namespace vantora
