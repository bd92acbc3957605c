// The hand-written address checks and conversions against the defining regular expressions,
// run through std::regex (ECMAScript, which has the negative look-ahead) and plain replacements.

// libstdc++ 12's <regex> trips a false -Wmaybe-uninitialized when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "osc/OSCAddressPattern.h"

namespace vantora {
namespace {

// True when the expression matches anywhere in the text, not only across all of it, which is what
// every check in Reference relies on.
bool finds(const std::regex& re, const std::string& text) { return std::regex_search(text, re); }

// Gives one more than the number of separators, so comparing it for '[' and ']' compares the two
// counts; "/[a]]" gives 2 and 3 and is rejected.
std::size_t pieces(const std::string& text, char separator) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
}

// Regex-and-replacement models of the checks and conversions in OSCAddress and OSCAddressPattern;
// each member must give exactly what the hand-written code gives for the same text.
struct Reference {
  // Rejects any whitespace or wildcard character, any run of two or more slashes, a first
  // character other than '/', and the empty text.
  std::regex invalidAddress{R"([\s\*,?\[\]\{\}]|/{2,}|^[^/]|^$)", std::regex::ECMAScript};
  // Patterns allow "//" as a wildcard level, so only three or more slashes in a row are rejected.
  std::regex tripleSlash{"/{3,}", std::regex::ECMAScript};
  std::regex space{R"(\s)", std::regex::ECMAScript};
  std::regex openBracket{R"(\[(?![^\[\{\},?\*/]+\]))", std::regex::ECMAScript};
  std::regex openBrace{R"(\{(?![^\{\[\]?\*/]+\}))", std::regex::ECMAScript};
  // Each comma must be followed, before a '}', by at least one allowed character, so "/a,b" fails
  // for lack of a closing brace.
  std::regex comma{R"(,(?![^\{\[\]?\*/]+\}))", std::regex::ECMAScript};

  bool isValidAddress(const std::string& text) const { return !finds(invalidAddress, text); }

  // The checks run in a fixed order and the first failing one decides. The look-aheads only prove
  // that each opener is closed, so the count comparisons are what catch a lone closer such as
  // "/a}".
  bool isValidPattern(const std::string& text) const {
    if (text.empty()) return false;
    if (text[0] != '/') return false;
    if (finds(tripleSlash, text)) return false;
    if (finds(space, text)) return false;
    if (finds(openBracket, text)) return false;
    if (pieces(text, '[') != pieces(text, ']')) return false;
    if (finds(openBrace, text)) return false;
    if (pieces(text, '{') != pieces(text, '}')) return false;
    if (finds(comma, text)) return false;
    return true;
  }

  // Replaces every non-overlapping occurrence, scanning left to right and resuming after each hit,
  // so text inserted by 'to' is never searched again in the same call.
  static void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
      out.append(s, at, hit - at);
      out += to;
    }
    out.append(s, at);
    s = out;
  }

  static std::string convertToRegex(std::string s) {
    const std::pair<const char*, const char*> steps[] = {
        {"\\", "\\\\"}, {"+", "\\+"}, {"(", "\\("}, {")", "\\)"},   {".", "\\."},
        {"^", "\\^"},   {"$", "\\$"}, {"|", "\\|"}, {"*", "[^/]*"}, {"//", ".*/"},
        {"?", "[^/]"},  {"[!", "[^"}, {"{", "("},   {"}", ")"},     {",", "|"}};
    for (const auto& [from, to] : steps) replaceAll(s, from, to);
    return "^" + s + "$";
  }

  // Drops the last character and the first two, splits the rest at every '/', and joins "^/$" with
  // one anchored alternative per leading run of components: "^/a/(b|c)$" gives
  // "^/$|^/a$|^/a/(b|c)$". A '/' inside a class such as "[^/]" is split too, and an input too
  // short leaves one empty component, so "" gives "^/$|^/$".
  static std::string buildPathRegex(std::string s) {
    if (!s.empty()) s.pop_back();
    if (!s.empty()) s.erase(0, 1);
    if (!s.empty()) s.erase(0, 1);
    std::vector<std::string> components;
    std::size_t at = 0;
    for (std::size_t slash; (slash = s.find('/', at)) != std::string::npos; at = slash + 1)
      components.push_back(s.substr(at, slash - at));
    components.push_back(s.substr(at));
    std::string out = "^/$|";
    for (std::size_t i = 0; i < components.size(); ++i) {
      out += "^/" + components[0];
      for (std::size_t j = 1; j <= i; ++j) out += "/" + components[j];
      out += "$|";
    }
    out.pop_back();
    return out;
  }
};

// Built once on first use and shared, so the six expressions are compiled once rather than for
// each of the tens of thousands of texts checked below.
const Reference& reference() {
  static const Reference r;
  return r;
}

// Compares both validity checks and both conversions for one text. The path expression is built
// from the converted regex and from the raw text, so the cutting is compared on inputs of either
// shape. An ASSERT here leaves only this helper, which is why the callers stop on HasFatalFailure.
void expectSame(const std::string& text) {
  const Reference& ref = reference();
  ASSERT_EQ(OSCAddress::isValidAddress(text), ref.isValidAddress(text)) << '"' << text << '"';
  ASSERT_EQ(OSCAddressPattern::isValidPattern(text), ref.isValidPattern(text)) << '"' << text << '"';
  const std::string regex = OSCAddressPattern::convertToRegex(text);
  ASSERT_EQ(regex, Reference::convertToRegex(text)) << '"' << text << '"';
  ASSERT_EQ(OSCAddressPattern::buildPathRegex(regex), Reference::buildPathRegex(regex)) << '"' << text << '"';
  ASSERT_EQ(OSCAddressPattern::buildPathRegex(text), Reference::buildPathRegex(text)) << '"' << text << '"';
}

// Hand-picked cases for each rule: every kind of whitespace, unbalanced and empty brackets and
// braces, characters the conversion must escape, slash runs, negated classes and non-ASCII text.
TEST(AddressDifferential, Table) {
  const char* table[] = {"",
                         "/",
                         "//",
                         "///",
                         "/a",
                         "a",
                         "/a/b",
                         "/a//b",
                         "/a///b",
                         "/a b",
                         "/a\tb",
                         "/a\nb",
                         "/a\vb",
                         "/a\fb",
                         "/a\rb",
                         " /a",
                         "/a ",
                         "/a*",
                         "/*",
                         "/a?",
                         "/a,b",
                         "/{a,b}",
                         "/{a,b}/c",
                         "/{a",
                         "/{}",
                         "/{a}{",
                         "/a}",
                         "/}{a}",
                         "/[a]",
                         "/[!a-c]x",
                         "/[]",
                         "/a[]",
                         "/a[b",
                         "/a]b[",
                         "/[]]",
                         "/[[a]]",
                         "/[a/b]",
                         "/[a{b]",
                         "/[a}b]",
                         "/[a,b]",
                         "/[a?]",
                         "/[a*]",
                         "/{a[b}",
                         "/{a]b}",
                         "/{a?b}",
                         "/{a*b}",
                         "/{a/b}",
                         "/{a{b}}",
                         "/{a,}}",
                         "/{,}",
                         "/,",
                         "/a,",
                         "/{a},b}",
                         "/x+y",
                         "/foo.bar",
                         "/a\\b",
                         "/a(b)",
                         "/a^b",
                         "/a$b",
                         "/a|b",
                         "//x",
                         "////",
                         "/a//",
                         "/a//b//c",
                         "/[!]",
                         "/[!!]",
                         "/[!",
                         "/é",
                         "/[é]",
                         "/{é,ü}",
                         "/live/midi/note_on",
                         "/live/midi/*",
                         "/a?c/[!0-9]",
                         "/a//[!x]//b*?"};
  for (const char* text : table) expectSame(text);
}

// Eleven characters taken up to four at a time give 1 + 11 + 121 + 1331 + 14641 = 16105 texts,
// each checked once as grow extends the current text one character deeper.
TEST(AddressDifferential, AllShortTexts) {
  const std::string alphabet = "/[]{},a ?*!";
  std::string text;
  // Every text of up to four characters over the alphabet.
  std::function<void(int)> grow = [&](int left) {
    expectSame(text);
    // Stops exploring after the first fatal failure, so that one mismatch does not repeat across
    // every longer text built on it.
    if (left == 0 || HasFatalFailure()) return;
    for (char c : alphabet) {
      text.push_back(c);
      grow(left - 1);
      text.pop_back();
    }
  };
  grow(4);
}

// Random concatenations of atoms, with "/" listed three times to weigh it up and every other text
// starting with "/", so both the leading-slash rule and the later checks get exercised; the fixed
// seed keeps failures reproducible.
TEST(AddressDifferential, GeneratedTexts) {
  const std::vector<std::string> atoms = {"/", "/", "/", "[", "]", "{",  "}",  ",", "?",  "*",
                                          "!", "a", "b", "-", " ", "\t", ".",  "+", "\\", "é",
                                          "^", "$", "|", "(", ")", "//", "[!", "0"};
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
  std::uniform_int_distribution<int> length(0, 14);
  for (int i = 0; i < 20000 && !HasFatalFailure(); ++i) {
    std::string text = (i % 2 == 0) ? "/" : "";
    for (int n = length(rng); n > 0; --n) text += atoms[pick(rng)];
    expectSame(text);
  }
}

TEST(AddressDifferential, GeneratedWellFormedPatterns) {
  // Texts built from proper pieces, so that most of them pass validation and exercise the
  // conversion of every wildcard.
  const std::vector<std::string> pieces = {"a", "bc", "*", "?", "[a-c]", "[!0-9]",  "{x,y}", "{z}", ".",
                                           "+", "(",  "|", "é", "[]]",   "{a,b,c}", "x*y",   "\\"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 5);
  int valid = 0;
  for (int i = 0; i < 20000 && !HasFatalFailure(); ++i) {
    std::string text;
    for (int levels = count(rng); levels > 0; --levels) {
      // Each level starts with "//" about one time in five, and then gets 0 to 4 pieces, since
      // count yields 1 to 5.
      text += (rng() % 5 == 0) ? "//" : "/";
      for (int n = count(rng) - 1; n > 0; --n) text += pieces[pick(rng)];
    }
    expectSame(text);
    valid += OSCAddressPattern::isValidPattern(text);
  }
  // More than half of the 20000 texts must be valid, or the comparisons would mostly exercise
  // rejection rather than conversion.
  EXPECT_GT(valid, 10000);
}

}  // namespace
}  // namespace vantora
