#include "osc/OSCAddressPattern.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diagnostics/SystemLog.h"
#include "osc/RegexSearch.h"
#include "osc/Utf8.h"

namespace vantora {

namespace {

// Length of the whitespace character starting at text[i] (Unicode White_Space, so that no
// space-like character, a no-break space included, slips into an address), or 0 when there is none.
std::size_t whitespaceAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  const std::size_t left = text.size() - i;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (c == 0xC2) return left >= 2 && (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;  // NEL, NBSP
  if (left < 3) return 0;
  if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (at(1) == 0x80) {
      const unsigned char d = at(2);
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF
                 ? 3
                 : 0;  // U+2000-200A, 2028, 2029, 202F
    }
    return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Bytes that the quick pattern check cannot judge alone: brackets, braces, commas and
// every byte that may begin a whitespace character.
constexpr std::uint8_t kNeedsFullCheck = 1;

constexpr auto kCharFlags = [] {
  std::array<std::uint8_t, 256> flags{};
  for (unsigned char c : {'[', ']', '{', '}', ',', ' ', '\t', '\n', '\v', '\f', '\r'})
    flags[c] = kNeedsFullCheck;
  for (unsigned c = 0x80; c < 0x100; ++c) flags[c] = kNeedsFullCheck;  // UTF-8 is checked on the full path
  return flags;
}();

// Characters that may not stand between "[" and its "]".
bool excludedInBrackets(char c) {
  return c == '[' || c == '{' || c == '}' || c == ',' || c == '?' || c == '*' || c == '/';
}

// Characters that may not stand between "{" (or ",") and the closing "}".
bool excludedInBraces(char c) { return c == '{' || c == '[' || c == ']' || c == '?' || c == '*' || c == '/'; }

void logRejection(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 24);
  line += '"';
  line += text;
  line += "\" is an invalid address";
  systemLog(line, "invalid address");
}

}  // namespace

// ---- OSCAddress ----

OSCAddress::OSCAddress() : string_("/") {}

OSCAddress::OSCAddress(std::string text) {
  if (isValidAddress(text)) {
    string_ = std::move(text);
  } else {
    logRejection(text);
    string_ = "/";
  }
}

bool OSCAddress::setString(std::string text) {
  if (!isValidAddress(text)) {
    logRejection(text);
    return false;
  }
  string_ = std::move(text);
  return true;
}

bool OSCAddress::isValidAddress(std::string_view text) {
  if (text.empty() || text[0] != '/') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '*':
      case ',':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        return false;
      case '/':
        if (i + 1 < text.size() && text[i + 1] == '/') return false;
        break;
      default:
        if (whitespaceAt(text, i) != 0) return false;
    }
  }
  return true;
}

// ---- OSCAddressPattern ----

OSCAddressPattern::OSCAddressPattern() : string_("/") {}

OSCAddressPattern::OSCAddressPattern(std::string text) {
  if (isValidPattern(text)) {
    string_ = std::move(text);
    isDefault_ = false;
  } else {
    string_ = "/";
  }
}

OSCAddressPattern::OSCAddressPattern(ValidatedAddress address) : string_(address.text()), isDefault_(false) {}

std::optional<ValidatedAddress> OSCAddressPattern::validateWireAddress(std::string_view bytes) {
  switch (quickCheck(bytes)) {
    case Quick::valid:
      return ValidatedAddress(bytes);  // plain ASCII, so also valid UTF-8
    case Quick::invalid:
      return std::nullopt;
    case Quick::unsure:
      break;
  }
  if (!utf8::isValid(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
      !isValidPatternFull(bytes))
    return std::nullopt;
  return ValidatedAddress(bytes);
}

std::optional<OSCAddressPattern> OSCAddressPattern::parse(std::string text) {
  if (!isValidPattern(text)) return std::nullopt;
  OSCAddressPattern pattern;
  pattern.string_ = std::move(text);
  pattern.isDefault_ = false;
  return pattern;
}

OSCAddressPattern::OSCAddressPattern(const OSCAddressPattern& other)
    : string_(other.string_), isDefault_(other.isDefault_) {}

// Copying, moving, assigning and destroying change the object, so no reader may run at the
// same time: plain relaxed accesses are enough here. Only derived() can race with itself.
OSCAddressPattern::OSCAddressPattern(OSCAddressPattern&& other) noexcept
    : string_(std::move(other.string_)), isDefault_(other.isDefault_) {
  derived_.store(other.derived_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  other.derived_.store(nullptr, std::memory_order_relaxed);
  other.string_.clear();
  other.string_.push_back('/');
  other.isDefault_ = true;
}

OSCAddressPattern& OSCAddressPattern::operator=(const OSCAddressPattern& other) {
  if (this != &other) {
    string_ = other.string_;
    isDefault_ = other.isDefault_;
    resetDerived();
  }
  return *this;
}

OSCAddressPattern& OSCAddressPattern::operator=(OSCAddressPattern&& other) noexcept {
  if (this != &other) {
    string_ = std::move(other.string_);
    isDefault_ = other.isDefault_;
    resetDerived(other.derived_.load(std::memory_order_relaxed));
    other.derived_.store(nullptr, std::memory_order_relaxed);
    other.string_.clear();
    other.string_.push_back('/');
    other.isDefault_ = true;
  }
  return *this;
}

OSCAddressPattern::~OSCAddressPattern() { delete derived_.load(std::memory_order_relaxed); }

void OSCAddressPattern::resetDerived(Derived* replacement) {
  delete derived_.load(std::memory_order_relaxed);
  derived_.store(replacement, std::memory_order_relaxed);
}

const OSCAddressPattern::Derived& OSCAddressPattern::derived() const {
  if (const Derived* existing = derived_.load(std::memory_order_acquire)) return *existing;
  auto* fresh = new Derived;
  fresh->regex = convertToRegex(string_);
  fresh->regexPath = isDefault_ ? std::string("^/$") : buildPathRegex(fresh->regex);
  Derived* expected = nullptr;
  if (derived_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return *fresh;
  delete fresh;  // another reader got there first
  return *expected;
}

bool OSCAddressPattern::setString(std::string text) {
  if (!isValidPattern(text)) {
    logRejection(text);
    return false;
  }
  string_ = std::move(text);
  isDefault_ = false;
  resetDerived();
  return true;
}

bool OSCAddressPattern::isValidPattern(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || text[0] != '/') return false;

  const Quick quick = quickCheck(text);
  if (quick != Quick::unsure) return quick == Quick::valid;
  return isValidPatternFull(text);
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// 0x80 in exactly the bytes of w that equal c.
constexpr std::uint64_t bytesEqual(std::uint64_t w, std::uint8_t c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// 0x80 in the bytes that the quick check cannot judge: non-ASCII, control characters and
// space, brackets, braces and commas.
constexpr std::uint64_t unsureBytes(std::uint64_t w) {
  const std::uint64_t belowBang = ~(((w & kLow7) + kOnes * (0x80 - 0x21)) | w) & kHigh;
  const std::uint64_t folded = w & ~(kOnes * 0x20);  // "{" and "}" fold onto "[" and "]"
  return (w & kHigh) | belowBang | bytesEqual(folded, '[') | bytesEqual(folded, ']') | bytesEqual(w, ',');
}

}  // namespace

// Most addresses are plain ASCII without brackets, braces, commas or whitespace: for them
// only the leading slash and the slash runs matter. Eight bytes at a time.
OSCAddressPattern::Quick OSCAddressPattern::quickCheck(std::string_view text) {
  if (text.empty() || text[0] != '/') return Quick::invalid;
  std::size_t i = 0;
  int slashRun = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t previousSlashes = 0;
    for (; text.size() - i >= 8; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (unsureBytes(w)) return Quick::unsure;
      const std::uint64_t slashes = bytesEqual(w, '/');
      const std::uint64_t oneBefore = (slashes << 8) | (previousSlashes >> 56);
      const std::uint64_t twoBefore = (slashes << 16) | (previousSlashes >> 48);
      if (slashes & oneBefore & twoBefore) return Quick::invalid;
      previousSlashes = slashes;
    }
    // The slash run that the last whole word ends with carries into the tail.
    if (i > 0) slashRun = previousSlashes >> 56 ? (previousSlashes >> 48 & 0x80 ? 2 : 1) : 0;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (kCharFlags[static_cast<unsigned char>(c)] & kNeedsFullCheck) return Quick::unsure;
    slashRun = c == '/' ? slashRun + 1 : 0;
    if (slashRun == 3) return Quick::invalid;
  }
  return Quick::valid;
}

#if defined(__SSE2__)
namespace {

struct ChunkMasks {
  std::uint32_t zero;    // bytes equal to 0
  std::uint32_t unsure;  // bytes the quick check cannot judge (see unsureBytes)
  std::uint32_t slash;
};

[[gnu::always_inline]] inline ChunkMasks chunkMasks(__m128i v) {
  const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
  // Signed: the bytes from 0x80 on compare below "!" too, and are as unsure as the control characters.
  const __m128i belowBang = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
  const __m128i folded = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xDF)));  // "{" "}" onto "[" "]"
  const __m128i brackets =
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('[')), _mm_cmpeq_epi8(folded, _mm_set1_epi8(']')));
  const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
  return {mask(_mm_cmpeq_epi8(v, _mm_setzero_si128())),
          mask(_mm_or_si128(belowBang, _mm_or_si128(brackets, comma))),
          mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')))};
}

}  // namespace
#endif

std::optional<ValidatedAddress> OSCAddressPattern::readWireAddress(const std::uint8_t* bytes,
                                                                   std::size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: where the first zero byte is, whether anything before it needs the
  // full check, and whether three slashes follow each other. The last chunk is read from the end
  // of the bytes, overlapping the one before, so nothing past them is read.
  if (size >= 16 && bytes[0] == '/') {
    std::uint32_t previousSlashes = 0;  // of the chunk before, at bits 14 and 15
    for (std::size_t at = 0; at < size; at += 16) {
      const std::size_t left = size - at;
      ChunkMasks m;
      if (left >= 16) {
        m = chunkMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)));
      } else {
        m = chunkMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16)));
        const auto shift = static_cast<unsigned>(16 - left);
        m = {m.zero >> shift, m.unsure >> shift, m.slash >> shift};
      }
      const std::uint32_t inText = m.zero ? (m.zero & -m.zero) - 1 : 0xFFFF;  // the bytes before the zero
      if (m.unsure & inText) break;
      const std::uint32_t slashes = ((m.slash & inText) << 2) | (previousSlashes >> 14);
      if (slashes & (slashes >> 1) & (slashes >> 2)) return std::nullopt;
      if (m.zero)
        return ValidatedAddress(
            std::string_view(reinterpret_cast<const char*>(bytes), at + std::countr_zero(m.zero)));
      previousSlashes = m.slash;
    }
  }
#endif
  const void* zero = std::memchr(bytes, 0, size);
  if (zero == nullptr) return std::nullopt;
  return validateWireAddress(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<const std::uint8_t*>(zero) - bytes));
}

bool OSCAddressPattern::isValidPatternFull(std::string_view text) {
  const std::size_t n = text.size();

  int openBrackets = 0, closeBrackets = 0, openBraces = 0, closeBraces = 0;
  // Right-to-left pass. closesBracketAt[k]: starting at k, a run of characters allowed inside
  // brackets reaches a "]" (same for braces). Only the values at i+1 and i+2 are needed.
  bool bracket1 = false, bracket2 = false;  // at i+1, i+2
  bool brace1 = false, brace2 = false;
  for (std::size_t idx = n; idx-- > 0;) {
    const char c = text[idx];
    const bool nextAllowedInBrackets = idx + 1 < n && !excludedInBrackets(text[idx + 1]);
    const bool nextAllowedInBraces = idx + 1 < n && !excludedInBraces(text[idx + 1]);
    switch (c) {
      case '[':
        ++openBrackets;
        if (!(nextAllowedInBrackets && bracket2)) return false;
        break;
      case ']':
        ++closeBrackets;
        break;
      case '{':
        ++openBraces;
        if (!(nextAllowedInBraces && brace2)) return false;
        break;
      case '}':
        ++closeBraces;
        break;
      case ',':
        if (!(nextAllowedInBraces && brace2)) return false;
        break;
      case '/':
        if (idx + 2 < n && text[idx + 1] == '/' && text[idx + 2] == '/') return false;
        break;
      default:
        if (whitespaceAt(text, idx) != 0) return false;
    }
    const bool bracketHere = !excludedInBrackets(c) && (c == ']' || bracket1);
    const bool braceHere = !excludedInBraces(c) && (c == '}' || brace1);
    bracket2 = bracket1;
    bracket1 = bracketHere;
    brace2 = brace1;
    brace1 = braceHere;
  }
  return openBrackets == closeBrackets && openBraces == closeBraces;
}

std::string OSCAddressPattern::convertToRegex(std::string_view pattern) {
  // One pass that gives the same text as the chain of literal replacements
  // (escapes first, then the wildcards), each character's output being final.
  std::string out;
  out.reserve(pattern.size() + 8);
  out += '^';
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '+':
      case '(':
      case ')':
      case '.':
      case '^':
      case '$':
      case '|':
        out += '\\';
        out += c;
        break;
      case '*':
        out += "[^/]*";
        break;
      case '/':
        if (i + 1 < n && pattern[i + 1] == '/') {
          out += ".*/";
          ++i;
        } else {
          out += '/';
        }
        break;
      case '?':
        out += "[^/]";
        break;
      case '[':
        if (i + 1 < n && pattern[i + 1] == '!') {
          out += "[^";
          ++i;
        } else {
          out += '[';
        }
        break;
      case '{':
        out += '(';
        break;
      case '}':
        out += ')';
        break;
      case ',':
        out += '|';
        break;
      default:
        out += c;
    }
  }
  out += '$';
  return out;
}

std::string OSCAddressPattern::buildPathRegex(std::string_view regex) {
  std::string_view rest = regex;
  if (!rest.empty()) rest.remove_suffix(1);  // "$"
  if (!rest.empty()) rest.remove_prefix(1);  // "^"
  if (!rest.empty()) rest.remove_prefix(1);  // the pattern's leading slash

  std::string out = "^/$|";
  std::size_t prefixEnd = 0;  // rest[0, prefixEnd) is c0/c1/.../ci
  for (;;) {
    const std::size_t slash = rest.find('/', prefixEnd);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    out += "^/";
    out.append(rest.substr(0, end));
    out += "$|";
    if (slash == std::string_view::npos) break;
    prefixEnd = slash + 1;
  }
  out.pop_back();
  return out;
}

bool OSCAddressPattern::matches(const OSCAddress& address) const {
  return regexSearchFinds(regex(), address.string());
}

bool OSCAddressPattern::matchesPath(const OSCAddress& address) const {
  // A star or question mark becomes "[^/]", which the path split cuts in two; the cut class does
  // not compile, so such a pattern matches no path at all rather than a wrong one.
  if (string_.find_first_of("*?") != std::string::npos) return false;
  return regexSearchFinds(regexPath(), address.string());
}

}  // namespace vantora
