// The page's host object `external` as the desktop host keeps it: the local storage text, the
// window's script-function names and control handlers, the dialogs and OpenURL, and the
// host sockets. The page reaches it through the control socket of the loopback host
// (/ws/control): one JSON text per call, {"id": n, "method": "Window.Close", "args": [...]},
// answered in order with {"id": n, "result": ...} or {"id": n, "error": "<message>"}; the host
// sends {"event": "<script function name>"} when the page is to run a registered function.
//
// Methods and their arguments (wrong count or types: "Invalid arguments of %s"):
//   LocalStorage.Get() -> string            LocalStorage.Set(string)
//   OpenURL(string)
//   Window.Minimize() .Maximize() .Restore() .Close()   Window.Fullscreen(bool)
//   Window.Zoom(int32)   Window.OnMaximize/OnRestore/OnClose(string name, bool on)
//   Dialogs.OpenDialog(fileName, filter, int32 filterIndex, initialDir, int32 options) -> string
//   Dialogs.SaveDialog(fileName, filter, int32 filterIndex, defaultExt, initialDir,
//                      int32 options) -> string ("" when cancelled or without a handler)
//   Dialogs.FolderDialog(folderName, initialDir) -> string (a folder, relative to initialDir
//                      when "Relative path" is chosen; "" as above)
// An error that is no exception of the program answers "Unknown exception".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "remote/transport_intf.h"

namespace qz::desktop {

inline constexpr TQZMessage<0> SSocketNotAssigned = "Socket implementation not assigned";
inline constexpr TQZMessage<0> SInvalidSendSize = "Invalid send size";
inline constexpr TQZMessage<0> SInvalidReceiveSize = "Invalid receive size";
inline constexpr TQZMessage<1> SFailedToGoToAddress = "Failed to go to the following address: %s";
inline constexpr TQZMessage<1> SInvalidArguments = "Invalid arguments of %s";
inline constexpr TQZMessage<1> SUnknownHostMethod = "Unknown host method %s";
inline constexpr std::string_view SUnknownException = "Unknown exception";

// A host socket over a page end of the in-memory transport. Bytes cross as UTF-16 units of
// the value byte + 1.
class TQZHostSocket {
 public:
  // The buffer is released after a call that left it larger than this.
  static constexpr size_t kBufferKeepLimit = 1048576;

  void SetImplementation(Ref<IQZEmbeddedClientSocket> socket);
  IQZEmbeddedClientSocket* Implementation() const noexcept { return fSocket.get(); }

  void Connect();
  void Close();
  void Send(std::u16string_view data);
  std::u16string Receive(int32_t count);
  // The 32-bit little-endian length (in characters), then the bytes.
  void SendMsg(std::u16string_view data);
  // sizeHint < 1: the length word, then that many bytes in one read. Otherwise exactly
  // hint + 4 bytes, then (when the length word is larger) the rest in one more read.
  std::u16string ReceiveMsg(int32_t sizeHint);
  std::u16string SendReceiveMsg(std::u16string_view data, int32_t sizeHint);
  bool CanRead();
  size_t BufferCapacity() const noexcept { return fBuffer.capacity(); }

 private:
  void Need() const;
  void ReadExactly(size_t offset, int32_t count);
  void Trim();

  Ref<IQZEmbeddedClientSocket> fSocket;
  bool fConnected = false;
  std::vector<uint8_t> fBuffer;
};

// What OpenURL hands to the desktop: an address for xdg-open (argv, never a shell), or a
// file for the file manager.
struct TQZUrlLauncher {
  std::function<void(const std::string& target)> Open;           // https/http, help files
  std::function<void(const std::string& fileUrl)> ShowInFolder;  // file://
};

// The rules of external.OpenURL: the page's own origin is never opened; "http://" and
// "https://" with something after them go to Open; "file://" with something after it to
// ShowInFolder; "help:///<path>" opens a file of the help folder (a folder: its index.html)
// that exists and lies inside it. Everything else, and every refusal, raises
// "Failed to go to the following address: %s". Prefixes are compared ignoring ASCII case.
void OpenHostUrl(std::string_view address, std::string_view localOrigin,
                 const std::string& helpFolder, const TQZUrlLauncher& launcher);

// The launcher of the desktop: xdg-open by argv; the file manager's ShowItems over D-Bus
// (gdbus), else (no gdbus, or the call failed) xdg-open of the file's folder.
TQZUrlLauncher SystemUrlLauncher();

// Starts a program by argv without a shell and without waiting (the child is reaped by a
// thread, which calls onFailure when it did not end with 0); false when it could not be
// started.
bool SpawnDetached(const std::vector<std::string>& argv, std::function<void()> onFailure = {});

struct TQZDialogRequest {
  bool Save = false;
  // A folder is picked (FileName is the folder preset; no filter, no default extension).
  bool Folder = false;
  std::string FileName, Filter, DefaultExt, InitialDir;
  int32_t FilterIndex = 1;
  int32_t Options = 0;
};

class TQZPageHost {
 public:
  // Notices of the window (by kind: 0 close, 1 maximize, 2 restore).
  struct TWindowHandlers {
    std::function<void()> Minimize, Maximize, Restore, Close;
    std::function<void(bool)> Fullscreen;
    std::function<void(int32_t)> Zoom;
    std::function<void(int kind)> Subscribed, Unsubscribed;
  };

  TWindowHandlers Window;
  std::function<void(const std::string&)> OpenURL;
  // Runs a dialog; false when cancelled (the page then gets "").
  std::function<bool(const TQZDialogRequest&, std::string& chosen)> Dialog;

  std::string LocalStorage() const;
  void SetLocalStorage(std::string text);

  // The registered script-function name of a window event (0 close, 1 maximize, 2 restore).
  std::string WindowHandlerName(int kind) const;

  // The page was replaced (a reload): the old page's script-function names are gone with it.
  void PageReplaced();

  // One control message in, its reply out. The page's synchronous calls may only run the
  // dialogs (anything else: "Unknown host method %s").
  std::string HandleControl(const std::string& message, bool synchronous = false);

  TQZHostSocket Socket;
  TQZHostSocket NotificationSocket;

 private:
  void OnWindowEvent(int kind, const std::string& name, bool on);

  mutable std::mutex fLock;
  std::string fLocalStorage;
  std::string fWindowNames[3];
};

}  // namespace qz::desktop
