/*
 * Carries out what a page asks of its host: socket traffic, opening addresses, and calls that
 * arrive as JSON messages. Sockets pass bytes as text through one reused buffer, and SendMsg and
 * ReceiveMsg share a framing of a four-byte length before the data. OpenHostUrl decides whether
 * and how an address opens and leaves the opening to a launcher; SystemUrlLauncher builds one from
 * desktop commands run by SpawnDetached. HandleControl checks the arguments of a call, runs it and
 * turns whatever is thrown into an error reply. The page host's lock guards the stored text and
 * the window handler names, and is released before window callbacks run.
 */
#include "desktop/host_objects.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"

extern char** environ;

namespace qz::desktop {

// ---------------------------------------------------------------------------------------
// Host sockets.

void TQZHostSocket::SetImplementation(Ref<IQZEmbeddedClientSocket> socket) {
  fSocket = std::move(socket);
  // The flag belongs to the previous socket; left set, it would make the next Connect skip the new
  // one.
  fConnected = false;
}

// Raises when no socket is set. Methods that use fSocket without testing it themselves call this
// first; Close and CanRead accept a missing socket instead.
void TQZHostSocket::Need() const {
  if (!fSocket) CreateError(SSocketNotAssigned.Text())->Raise();
}

void TQZHostSocket::Trim() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
  // after one large message.
  if (fBuffer.capacity() > kBufferKeepLimit) std::vector<uint8_t>().swap(fBuffer);
}

void TQZHostSocket::Connect() {
  Need();
  if (fConnected) return;
  fSocket->Connect();
  // Set only once Connect has returned, so an attempt that throws can be repeated.
  fConnected = true;
}

void TQZHostSocket::Close() {
  if (!fSocket || !fConnected) return;
  fSocket->Close();
  fConnected = false;
}

void TQZHostSocket::Send(std::u16string_view data) {
  Need();
  fBuffer.resize(data.size());
  // In text each byte stands as its value plus one: byte 0 is U+0001 and byte 255 is U+0100, so
  // received text holds no NUL character. Sending subtracts the one again, and both directions
  // must agree on it.
  for (size_t i = 0; i < data.size(); ++i) fBuffer[i] = static_cast<uint8_t>(data[i] - 1);
  fSocket->Send(fBuffer.data(), static_cast<int32_t>(fBuffer.size()));
  Trim();
}

std::u16string TQZHostSocket::Receive(int32_t count) {
  Need();
  if (count < 0) count = 0;
  fBuffer.resize(static_cast<size_t>(count));
  // One receive of at most count bytes. The text is as long as what arrived; a zero or negative
  // result gives an empty text, and a count of zero does not touch the socket.
  const int32_t n = count > 0 ? fSocket->Receive(fBuffer.data(), count) : 0;
  std::u16string text(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(fBuffer[i] + 1);
  Trim();
  return text;
}

void TQZHostSocket::SendMsg(std::u16string_view data) {
  Need();
  const uint32_t length = static_cast<uint32_t>(data.size());
  fBuffer.resize(4 + data.size());
  // The length goes lowest byte first and does not count itself: 300 data bytes are announced as
  // 2C 01 00 00, and the whole frame is 304 bytes, sent in one call.
  for (int i = 0; i < 4; ++i) fBuffer[i] = static_cast<uint8_t>(length >> (8 * i));
  for (size_t i = 0; i < data.size(); ++i) fBuffer[4 + i] = static_cast<uint8_t>(data[i] - 1);
  const int32_t written = fSocket->Send(fBuffer.data(), static_cast<int32_t>(fBuffer.size()));
  // Done before the size check, so a failed send also lets go of a large buffer.
  Trim();
  if (written != static_cast<int32_t>(length + 4)) CreateError(SInvalidSendSize.Text())->Raise();
}

// The buffer must already hold offset + count bytes. A shorter receive is an error, not a reason
// to read on; a count of zero returns at once, which lets an empty message through.
void TQZHostSocket::ReadExactly(size_t offset, int32_t count) {
  if (count <= 0) return;
  if (fSocket->Receive(fBuffer.data() + offset, count) != count)
    CreateError(SInvalidReceiveSize.Text())->Raise();
}

// A hint below 1 means two reads, the length and then the data. A larger hint reads the length and
// that many data bytes at once, which saves a read when the guess fits. ReadExactly wants sizeHint
// + 4 bytes even for a shorter message, and the bytes past its size are dropped.
std::u16string TQZHostSocket::ReceiveMsg(int32_t sizeHint) {
  Need();
  uint32_t size = 0;
  auto lengthWord = [&] {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(fBuffer[i]) << (8 * i);
    return value;
  };
  try {
    if (sizeHint < 1) {
      fBuffer.resize(4);
      ReadExactly(0, 4);
      size = lengthWord();
      // 0x7FFFFFFB plus the four length bytes is 0x7FFFFFFF, the largest int32_t, so the casts
      // below cannot turn negative. The check must come before the resize, as the number comes
      // from the other side.
      if (size > 0x7FFFFFFBu) CreateError(SInvalidReceiveSize.Text())->Raise();
      fBuffer.resize(4 + size);
      ReadExactly(4, static_cast<int32_t>(size));
    } else {
      fBuffer.resize(static_cast<size_t>(sizeHint) + 4);
      ReadExactly(0, sizeHint + 4);
      size = lengthWord();
      if (size > 0x7FFFFFFBu) CreateError(SInvalidReceiveSize.Text())->Raise();
      if (size > static_cast<uint32_t>(sizeHint)) {
        // The resize keeps what was read. With a hint of 10 and a size of 25, the first read took
        // 14 bytes and this one takes the missing 15 at offset 14.
        fBuffer.resize(4 + size);
        ReadExactly(4 + static_cast<size_t>(sizeHint),
                    static_cast<int32_t>(size - static_cast<uint32_t>(sizeHint)));
      }
    }
  } catch (...) {
    Trim();
    throw;
  }
  std::u16string text(size, u'\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char16_t>(fBuffer[4 + i] + 1);
  Trim();
  return text;
}

std::u16string TQZHostSocket::SendReceiveMsg(std::u16string_view data, int32_t sizeHint) {
  SendMsg(data);
  return ReceiveMsg(sizeHint);
}

bool TQZHostSocket::CanRead() { return fSocket && fSocket->CanRead(); }

// ---------------------------------------------------------------------------------------
// OpenURL.

namespace {

[[noreturn]] void RefuseAddress(std::string_view address) {
  CreateErrorFmt(SFailedToGoToAddress, {std::string(address)})->Raise();
  // Keeps the [[noreturn]] promise should Raise ever return.
  std::abort();
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void OpenHostUrl(std::string_view address, std::string_view localOrigin,
                 const std::string& helpFolder, const TQZUrlLauncher& launcher) {
  const std::string text(address);
  // Comes before the scheme tests, because a local http address would otherwise match the next one
  // and be opened.
  if (!localOrigin.empty() && StartsText(localOrigin, text)) RefuseAddress(address);
  if ((StartsText("http://", text) && text.size() > 7) ||
      (StartsText("https://", text) && text.size() > 8)) {
    if (!launcher.Open) RefuseAddress(address);
    launcher.Open(text);
    return;
  }
  if (StartsText("file://", text) && text.size() > 7) {
    if (!launcher.ShowInFolder) RefuseAddress(address);
    launcher.ShowInFolder(text);
    return;
  }
  if (StartsText("help:///", text)) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::absolute(fs::path(helpFolder)).lexically_normal();
    fs::path target = fs::absolute(fs::path(helpFolder + text.substr(7))).lexically_normal();
    std::string folderText = folder.string();
    while (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
    std::string targetText = target.string();
    // Normalising keeps a trailing slash; without it the two paths compare evenly and
    // "/index.html" can be appended.
    if (targetText.size() > 1 && targetText.back() == '/') targetText.pop_back();
    if (!IsPathInside(folderText, targetText)) RefuseAddress(address);
    if (IsDirectory(targetText)) targetText += "/index.html";
    if (!IsRegularFile(targetText) || !launcher.Open) RefuseAddress(address);
    launcher.Open(targetText);
    return;
  }
  RefuseAddress(address);
}

// True means that the process was started, not that it succeeded. The arguments go to the program
// directly, with no shell in between. onFailure runs later on another thread, so it must own what
// it uses; it is not called when false is returned.
bool SpawnDetached(const std::vector<std::string>& argv, std::function<void()> onFailure) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Some thread has to wait for the child, or it would stay a zombie after it ends; a thread of
  // its own keeps the caller from waiting.
  std::thread([pid, onFailure = std::move(onFailure)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-zero exit code and death by a signal both count as failure.
    if (onFailure && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) onFailure();
  }).detach();
  return true;
}

namespace {

// A GVariant text string literal.
std::string GVariantString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A quote in a file name would otherwise end the literal early: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

TQZUrlLauncher SystemUrlLauncher() {
  TQZUrlLauncher launcher;
  launcher.Open = [](const std::string& target) {
    // Raises only when xdg-open cannot be started; how it ends is not looked at.
    if (!SpawnDetached({"xdg-open", target}))
      CreateErrorFmt(SFailedToGoToAddress, {target})->Raise();
  };
  launcher.ShowInFolder = [](const std::string& fileUrl) {
    std::string folder = fileUrl;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 7) folder.resize(slash);
    // Without a file manager that answers (none runs, or the call fails) the folder opens.
    if (SpawnDetached(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
             "--object-path", "/org/freedesktop/FileManager1", "--method",
             "org.freedesktop.FileManager1.ShowItems", "[" + GVariantString(fileUrl) + "]", "''"},
            [folder] {
              // Runs after the launcher call has returned, so folder is captured by value and a
              // failure has no caller left to be raised to.
              SpawnDetached({"xdg-open", folder});
            }))
      return;
    if (!SpawnDetached({"xdg-open", folder}))
      CreateErrorFmt(SFailedToGoToAddress, {fileUrl})->Raise();
  };
  return launcher;
}

// ---------------------------------------------------------------------------------------
// The page host.

std::string TQZPageHost::LocalStorage() const {
  std::lock_guard guard(fLock);
  return fLocalStorage;
}

void TQZPageHost::SetLocalStorage(std::string text) {
  std::lock_guard guard(fLock);
  fLocalStorage = std::move(text);
}

// Kinds are 0 for close, 1 for maximize and 2 for restore, as HandleControl assigns them; other
// numbers give an empty name.
std::string TQZPageHost::WindowHandlerName(int kind) const {
  std::lock_guard guard(fLock);
  return kind >= 0 && kind < 3 ? fWindowNames[kind] : std::string();
}

// Forgets the old page's handlers without calling Window.Unsubscribed.
void TQZPageHost::PageReplaced() {
  std::lock_guard guard(fLock);
  for (std::string& name : fWindowNames) name.clear();
}

// Keeps one handler name per kind, the latest. Switching off works only for the current name:
// after on "a", on "b", off "a", the name "b" stays. The kind indexes the array unchecked and must
// be 0 to 2.
void TQZPageHost::OnWindowEvent(int kind, const std::string& name, bool on) {
  bool subscribed = false, unsubscribed = false;
  {
    std::lock_guard guard(fLock);
    if (on) {
      if (fWindowNames[kind] != name) fWindowNames[kind] = name;
      subscribed = true;
    } else if (fWindowNames[kind] == name) {
      fWindowNames[kind].clear();
      unsubscribed = true;
    }
  }
  // Called with fLock released, so that a callback can itself ask for WindowHandlerName.
  if (subscribed && Window.Subscribed) Window.Subscribed(kind);
  if (unsubscribed && Window.Unsubscribed) Window.Unsubscribed(kind);
}

namespace {

using json = nlohmann::json;

bool IsInt32(const json& v) {
  // A number written as 5.0 is parsed as floating point and refused here, although it is whole.
  if (!v.is_number_integer()) return false;
  const int64_t x = v.get<int64_t>();
  return x >= INT32_MIN && x <= INT32_MAX;
}

// Checks the argument kinds: s string, b Boolean, i 32-bit integer.
bool ArgsAre(const json& args, std::string_view kinds) {
  // Surplus arguments are let through; only the leading ones named in kinds are checked.
  if (!args.is_array() || args.size() < kinds.size()) return false;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const json& a = args[i];
    if ((kinds[i] == 's' && !a.is_string()) || (kinds[i] == 'b' && !a.is_boolean()) ||
        (kinds[i] == 'i' && !IsInt32(a)))
      return false;
  }
  return true;
}

void Call(const std::function<void()>& f) {
  if (f) f();
}

// The dialogs: the only calls the page may make waiting.
bool IsDialogMethod(std::string_view method) {
  return method == "Dialogs.OpenDialog" || method == "Dialogs.SaveDialog" ||
         method == "Dialogs.FolderDialog";
}

}  // namespace

// The reply repeats the request's id, so the page can match it to its call. A message that is no
// object or has no id gets an empty string. With synchronous set only the dialog methods run,
// though these may also be called without it. Methods that produce nothing answer with a null
// result.
std::string TQZPageHost::HandleControl(const std::string& message, bool synchronous) {
  json request = json::parse(message, nullptr, false);
  if (!request.is_object() || !request.contains("id")) return {};
  json reply = {{"id", request["id"]}};
  try {
    const std::string method = request.contains("method") && request["method"].is_string()
                                   ? request["method"].get<std::string>()
                                   : "";
    const json args = request.contains("args") ? request["args"] : json::array();
    auto need = [&](std::string_view kinds) {
      // Must run before args is indexed: reading past the end of a const JSON array is undefined
      // behaviour, not an exception.
      if (!ArgsAre(args, kinds)) CreateErrorFmt(SInvalidArguments, {method})->Raise();
    };
    json result;
    if (synchronous && !IsDialogMethod(method)) {
      CreateErrorFmt(SUnknownHostMethod, {method})->Raise();
    } else if (method == "LocalStorage.Get") {
      result = LocalStorage();
    } else if (method == "LocalStorage.Set") {
      need("s");
      SetLocalStorage(args[0].get<std::string>());
    } else if (method == "OpenURL") {
      need("s");
      if (OpenURL) OpenURL(args[0].get<std::string>());
    } else if (method == "Window.Minimize") {
      Call(Window.Minimize);
    } else if (method == "Window.Maximize") {
      Call(Window.Maximize);
    } else if (method == "Window.Restore") {
      Call(Window.Restore);
    } else if (method == "Window.Close") {
      Call(Window.Close);
    } else if (method == "Window.Fullscreen") {
      need("b");
      if (Window.Fullscreen) Window.Fullscreen(args[0].get<bool>());
    } else if (method == "Window.Zoom") {
      need("i");
      if (Window.Zoom) Window.Zoom(args[0].get<int32_t>());
    } else if (method == "Window.OnClose" || method == "Window.OnMaximize" ||
               method == "Window.OnRestore") {
      need("sb");
      const int kind = method == "Window.OnClose" ? 0 : method == "Window.OnMaximize" ? 1 : 2;
      OnWindowEvent(kind, args[0].get<std::string>(), args[1].get<bool>());
    } else if (IsDialogMethod(method)) {
      TQZDialogRequest r;
      r.Save = method == "Dialogs.SaveDialog";
      r.Folder = method == "Dialogs.FolderDialog";
      if (r.Folder) {
        need("ss");
        r.FileName = args[0].get<std::string>();
        r.InitialDir = args[1].get<std::string>();
      } else {
        // Saving has a default extension in fourth place that opening lacks. From there next keeps
        // the positions right: InitialDir is args[4] when saving and args[3] when opening, and
        // Options follows it.
        need(r.Save ? "ssissi" : "ssisi");
        r.FileName = args[0].get<std::string>();
        r.Filter = args[1].get<std::string>();
        r.FilterIndex = args[2].get<int32_t>();
        size_t next = 3;
        if (r.Save) r.DefaultExt = args[next++].get<std::string>();
        r.InitialDir = args[next++].get<std::string>();
        r.Options = args[next].get<int32_t>();
      }
      std::string chosen;
      // A cancelled dialog and a host without a Dialog handler both answer with an empty string,
      // not an error.
      result = Dialog && Dialog(r, chosen) ? chosen : std::string();
    } else {
      CreateErrorFmt(SUnknownHostMethod, {method})->Raise();
    }
    reply["result"] = result;
  } catch (const std::exception& e) {
    const auto* q = dynamic_cast<const Exception*>(&e);
    reply["error"] = q ? q->Message() : std::string(e.what());
  } catch (...) {
    // Whatever a handler lets through, the page gets an answer and the host goes on.
    reply["error"] = std::string(SUnknownException);
  }
  // This is outside the try block, so a throw over invalid UTF-8 would cost the page its answer;
  // bad bytes are replaced instead.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qz::desktop
