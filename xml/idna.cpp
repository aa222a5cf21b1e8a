// IDNA host names through ICU's UTS #46 converter.
#include <unicode/uidna.h>

#include <atomic>

#include "core/errors/exceptions.h"
#include "xml/uri.h"

namespace qz {

namespace {

// One converter for the process, made on first use and published by compare-and-swap (the
// loser closes its copy); ICU's converter is safe for concurrent use.
std::atomic<UIDNA*> gConverter{nullptr};

// host serves the error message alone. Nothing is stored when opening fails, so the next call
// tries again.
UIDNA* Converter(std::string_view host) {
  if (UIDNA* c = gConverter.load(std::memory_order_acquire)) return c;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* made = uidna_openUTS46(UIDNA_USE_STD3_RULES, &status);
  if (U_FAILURE(status) || !made) {
    if (made) uidna_close(made);
    Exception(Format(SIDNAConversionFailed, {host, u_errorName(status)})).Raise();
  }
  UIDNA* expected = nullptr;
  // When another thread was first, the exchange fails and writes that thread's pointer into
  // expected; this copy is then closed and the stored one returned.
  if (gConverter.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  uidna_close(made);
  return expected;
}

// Entry i is the text for bit 1 << i of ICU's error mask, so the order has to follow the
// UIDNA_ERROR_ constants: 0x80 is bit 7 and picks the eighth text.
constexpr std::string_view kErrorTexts[] = {
    "A non-final domain name label (or the whole domain name) is empty.",
    "A domain name label is longer than 63 bytes.",
    "A domain name is longer than 255 bytes in its storage form.",
    "A label starts with a hyphen-minus ('-').",
    "A label ends with a hyphen-minus ('-').",
    "A label contains hyphen-minus ('-') in the third and fourth positions.",
    "A label starts with a combining mark.",
    "A label or domain name contains disallowed characters.",
    "A label starts with \"xn--\" but does not contain valid Punycode.",
    "A label contains a dot=full stop.",
    "An ACE label does not contain a valid label string.",
    "A label does not meet the IDNA BiDi requirements (for right-to-left characters).",
    "A label does not meet the IDNA CONTEXTJ requirements.",
    "A label does not meet the IDNA CONTEXTO requirements for punctuation characters.",
    "A label does not meet the IDNA CONTEXTO requirements for digits.",
};
// Pins sample bits at both ends of the table and between, so that a different numbering in ICU
// stops the build and does not pair errors with the wrong texts.
static_assert(UIDNA_ERROR_EMPTY_LABEL == 0x1 && UIDNA_ERROR_DOMAIN_NAME_TOO_LONG == 0x4 &&
              UIDNA_ERROR_DISALLOWED == 0x80 && UIDNA_ERROR_CONTEXTO_DIGITS == 0x4000);

// "[" hexadecimal digits, ":" and "." "]": an IPv6 address, which has no IDNA form.
bool IsIPv6Literal(std::string_view host) noexcept {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  bool colon = false;
  for (char c : host.substr(1, host.size() - 2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (c == ':') colon = true;
    if (!hex && c != ':' && c != '.') return false;
  }
  return colon;
}

}  // namespace

// A mask of 0x5 gives the heading followed by the first and third texts, each after a line break.
std::string IDNAErrorsText(uint32_t errors) {
  std::string text(SIDNAProcessingErrors);
  for (size_t i = 0; i < std::size(kErrorTexts); ++i)
    if (errors & (uint32_t{1} << i)) text.append("\r\n").append(kErrorTexts[i]);
  return text;
}

std::string IDNAToASCII(std::string_view host) {
  if (host.empty() || IsIPv6Literal(host)) return std::string(host);
  UIDNA* converter = Converter(host);
  char buffer[kMaxIDNAHostLength];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToASCII_UTF8(converter, host.data(), static_cast<int32_t>(host.size()), buffer,
                             static_cast<int32_t>(sizeof buffer), &info, &status);
  // ICU reports faults of the name itself here and not through status, so a test of status alone
  // would let a bad name pass.
  uint32_t errors = info.errors;
  // A name that does not fit is too long to be sent, whatever ICU thinks of a final dot.
  if (length > kMaxIDNAHostLength || status == U_BUFFER_OVERFLOW_ERROR)
    errors |= UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (errors != 0) Exception(IDNAErrorsText(errors)).Raise();
  if (U_FAILURE(status))
    Exception(Format(SIDNAConversionFailed, {host, u_errorName(status)})).Raise();
  // The length is needed because a result that fills the buffer exactly has no terminating zero;
  // ICU then sets a warning, which U_FAILURE does not count.
  return std::string(buffer, static_cast<size_t>(length));
}

// The pointer is taken out before it is closed, so a second call does nothing and a later
// conversion opens a new converter. No conversion may be running meanwhile, as it would still hold
// the closed one.
void FinalizeIDNA() noexcept {
  if (UIDNA* c = gConverter.exchange(nullptr, std::memory_order_acq_rel)) uidna_close(c);
}

}  // namespace qz
