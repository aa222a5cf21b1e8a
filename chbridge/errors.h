// The exceptions of the bridge and the calling thread's last error text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz::chbridge {

// A failure of the client (protocol, network, TLS, a check of the bridge): code 4.
class TClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that leaves the connection unusable (network, protocol, corrupted data).
class TConnectionError : public TClientError {
 public:
  using TClientError::TClientError;
};

// An error the server reported: code 3, with the server's display text.
class TServerError : public std::runtime_error {
 public:
  TServerError(int32_t code, std::string name, std::string display_text)
      : std::runtime_error(display_text),
        fCode(code),
        fName(std::move(name)),
        fDisplayText(std::move(display_text)) {}
  int32_t Code() const noexcept { return fCode; }
  const std::string& Name() const noexcept { return fName; }
  const std::string& DisplayText() const noexcept { return fDisplayText; }

 private:
  int32_t fCode;
  std::string fName;
  std::string fDisplayText;
};

// The calling thread's last error text (empty at the thread's start).
const char* LastErrorText() noexcept;
void SetLastErrorText(std::string_view text) noexcept;

}  // namespace qz::chbridge
