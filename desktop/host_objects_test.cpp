#include "desktop/host_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

using qz::testing::ErrorOf;

// A page end that holds the server's bytes and records every read and write.
class TFakeSocket final : public TQZImplements<TQZInterfacedObject, IQZEmbeddedClientSocket> {
  QZ_CLASS(TFakeSocket, TQZInterfacedObject)

 public:
  void Connect() override { ++Connects; }
  void Close() override { ++Closes; }
  // The bytes are recorded even when ShortWrites is set; only the returned count is one too low. A
  // caller that compares it with the size it passed therefore sees a failed write.
  int32_t Send(TQZConstBytePtr data, int32_t size) override {
    Written.insert(Written.end(), data, data + size);
    return ShortWrites ? size - 1 : size;
  }
  // All or nothing: with fewer bytes queued than asked for, it returns 0 and leaves the queue
  // untouched. The size is logged first, so refused reads appear in Reads too.
  int32_t Receive(TQZBytePtr buffer, int32_t size) override {
    Reads.push_back(size);
    if (size <= 0 || static_cast<size_t>(size) > Incoming.size()) return 0;  // closed meanwhile
    for (int32_t i = 0; i < size; ++i) {
      buffer[i] = Incoming.front();
      Incoming.pop_front();
    }
    return size;
  }
  bool CanRead() override { return !Incoming.empty(); }
  void AsyncSelect(const TQZNotifyMethod&) override {}
  int32_t Available() override { return static_cast<int32_t>(Incoming.size()); }

  // Queues one message as the peer would send it: the payload length as four bytes, lowest first,
  // then payload bytes counting up from 0 and wrapping after 255. Frame(200) queues 200, 0, 0, 0
  // and then 0 to 199, 204 bytes in all.
  void Frame(size_t payload) {
    const uint32_t n = static_cast<uint32_t>(payload);
    for (int i = 0; i < 4; ++i) Incoming.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (size_t i = 0; i < payload; ++i) Incoming.push_back(static_cast<uint8_t>(i));
  }

  int Connects = 0, Closes = 0;
  bool ShortWrites = false;
  std::vector<uint8_t> Written;
  std::deque<uint8_t> Incoming;
  std::vector<int32_t> Reads;
};

TEST(HostSocket, ReceiveMsgReadsTheHintThenTheRest) {
  Ref<TFakeSocket> fake = Make<TFakeSocket>();
  TQZHostSocket socket;
  socket.SetImplementation(Ref<IQZEmbeddedClientSocket>(fake.get()));
  fake->Frame(200);
  const std::u16string message = socket.ReceiveMsg(60);
  // The hint of 60 plus the 4-byte length word makes the first read 64. The word says 200, of
  // which 60 have arrived, so the second read asks for exactly 140.
  EXPECT_EQ(fake->Reads, (std::vector<int32_t>{64, 140}));
  ASSERT_EQ(message.size(), 200u);
  EXPECT_EQ(message[0], u'\x01');  // byte 0 as unit 1
  EXPECT_EQ(message[199], static_cast<char16_t>(199 + 1));
  // A frame that fits the hint is read at once; without a hint the length word first.
  fake->Reads.clear();
  fake->Frame(60);
  EXPECT_EQ(socket.ReceiveMsg(60).size(), 60u);
  fake->Frame(3);
  EXPECT_EQ(socket.ReceiveMsg(0).size(), 3u);
  // The 60-byte frame is 64 bytes with its length word, so the first read takes it whole and no
  // second one follows. With hint 0 the length word (4) and the payload (3) are separate reads.
  EXPECT_EQ(fake->Reads, (std::vector<int32_t>{64, 4, 3}));
}

TEST(HostSocket, ShortReadsAndWritesAndAMissingImplementation) {
  Ref<TFakeSocket> fake = Make<TFakeSocket>();
  TQZHostSocket socket;
  EXPECT_EQ(ErrorOf([&] { socket.Connect(); }), "Socket implementation not assigned");
  EXPECT_EQ(ErrorOf([&] { socket.Send(u"a"); }), "Socket implementation not assigned");
  EXPECT_EQ(ErrorOf([&] { socket.Receive(1); }), "Socket implementation not assigned");
  EXPECT_EQ(ErrorOf([&] { socket.ReceiveMsg(60); }), "Socket implementation not assigned");
  // CanRead and Close accept a missing implementation, answering false and doing nothing, while
  // the calls that need a peer raise.
  EXPECT_FALSE(socket.CanRead());
  EXPECT_EQ(ErrorOf([&] { socket.Close(); }), qz::testing::kNoError);

  socket.SetImplementation(Ref<IQZEmbeddedClientSocket>(fake.get()));
  EXPECT_EQ(ErrorOf([&] { socket.ReceiveMsg(60); }), "Invalid receive size");  // empty
  EXPECT_EQ(ErrorOf([&] { socket.ReceiveMsg(0); }), "Invalid receive size");
  fake->Frame(100);
  // Of the 104 queued bytes 80 stay. The first read takes 64 and leaves 16, so the request for the
  // remaining 100 - 60 = 40 gets 0 and the call raises.
  fake->Incoming.resize(80);  // the rest never comes
  EXPECT_EQ(ErrorOf([&] { socket.ReceiveMsg(60); }), "Invalid receive size");

  socket.SendMsg(u"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A");
  // Ten characters give 4 length bytes and 10 data bytes. The fifth byte is 0 because unit 1
  // crosses as value 0.
  ASSERT_EQ(fake->Written.size(), 14u);  // no padding
  EXPECT_EQ(std::vector<uint8_t>(fake->Written.begin(), fake->Written.begin() + 5),
            (std::vector<uint8_t>{10, 0, 0, 0, 0}));
  fake->ShortWrites = true;
  EXPECT_EQ(ErrorOf([&] { socket.SendMsg(u"ab"); }), "Invalid send size");

  // Repeated calls must not reach the implementation: the host socket remembers whether it is
  // connected and passes on one Connect and one Close. The messages above went through without a
  // Connect.
  socket.Connect();
  socket.Connect();
  socket.Close();
  socket.Close();
  EXPECT_EQ(fake->Connects, 1);
  EXPECT_EQ(fake->Closes, 1);
}

TEST(HostSocket, ALargeBufferIsReleasedAfterTheCall) {
  Ref<TFakeSocket> fake = Make<TFakeSocket>();
  TQZHostSocket socket;
  socket.SetImplementation(Ref<IQZEmbeddedClientSocket>(fake.get()));
  // The payload alone exceeds the keep limit by 10 bytes, so the buffer has to grow past it during
  // the call and be given back before the call returns.
  fake->Frame(1048576 + 10);
  EXPECT_EQ(socket.ReceiveMsg(60).size(), 1048586u);
  EXPECT_LE(socket.BufferCapacity(), TQZHostSocket::kBufferKeepLimit);
  fake->Frame(100);
  socket.ReceiveMsg(60);
  EXPECT_GE(socket.BufferCapacity(), 104u);  // a small one is kept
}

// Gives each test its own help folder and a launcher that only records, so nothing is started on
// the desktop.
class OpenUrlTest : public ::testing::Test {
 protected:
  OpenUrlTest() {
    fHelp.Write("help/index.html", "i");
    fHelp.Write("help/guide/index.html", "g");
    fHelp.Write("help/page.html", "p");
    fHelp.Write("x.html", "outside");
    fLauncher.Open = [this](const std::string& t) { fOpened.push_back(t); };
    fLauncher.ShowInFolder = [this](const std::string& t) { fShown.push_back(t); };
  }
  // Returns the error text of one OpenHostUrl call, with the page's origin fixed at port 4000.
  std::string Open(const std::string& address) {
    return ErrorOf(
        [&] { OpenHostUrl(address, "http://127.0.0.1:4000", fHelp / "help", fLauncher); });
  }

  qz::testing::TTempFolder fHelp;
  TQZUrlLauncher fLauncher;
  std::vector<std::string> fOpened, fShown;
};

TEST_F(OpenUrlTest, TheRules) {
  // Covers the page's own origin with and without a path and in other letter case, prefixes with
  // nothing after them, help paths outside the folder or missing, other schemes, and the empty
  // address.
  const char* refused[] = {"http://127.0.0.1:4000/index.html",
                           "HTTP://127.0.0.1:4000",
                           "http://",
                           "https://",
                           "file://",
                           "help:///../x.html",
                           "help:///missing.html",
                           "ftp://host/x",
                           "javascript:alert(1)",
                           ""};
  for (const char* address : refused)
    EXPECT_EQ(Open(address), "Failed to go to the following address: " + std::string(address));
  // A refusal must come before either callback is called, not only raise.
  EXPECT_TRUE(fOpened.empty());
  EXPECT_TRUE(fShown.empty());

  EXPECT_EQ(Open("https://example.com/a?b=1"), qz::testing::kNoError);
  EXPECT_EQ(Open("HTTP://example.com"), qz::testing::kNoError);
  EXPECT_EQ(Open("file:///home/u/report.csv"), qz::testing::kNoError);
  EXPECT_EQ(Open("help:///guide"), qz::testing::kNoError);
  EXPECT_EQ(Open("help:///page.html"), qz::testing::kNoError);
  // Web addresses arrive unchanged, capitals included. Help addresses arrive as file paths, the
  // folder "guide" as its index.html.
  EXPECT_EQ(fOpened,
            (std::vector<std::string>{"https://example.com/a?b=1", "HTTP://example.com",
                                      fHelp / "help/guide/index.html", fHelp / "help/page.html"}));
  EXPECT_EQ(fShown, (std::vector<std::string>{"file:///home/u/report.csv"}));
}

// A stand-in for xdg-open and gdbus that records its arguments, one per line.
std::string WaitForFile(const std::string& path) {
  struct stat st {};
  // Launched programs are not waited for, so the result is polled, 1000 times at 10 ms or about
  // ten seconds. After that the open fails and the empty text makes the caller's comparison fail
  // instead of hanging.
  for (int i = 0; i < 1000 && ::stat(path.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  qz::testing::TTempFolder unused;
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

TEST(SystemLauncher, AddressesGoToXdgOpenAsOneArgument) {
  qz::testing::TTempFolder dir;
  for (const char* tool : {"xdg-open", "gdbus"}) {
    // The script writes to a .tmp file and renames it when complete. WaitForFile looks only for
    // existence, so without the rename it could read a half-written list.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                               dir.Path() + "/" + tool + ".tmp\"\nmv \"" + dir.Path() + "/" + tool +
                               ".tmp\" \"" + dir.Path() + "/" + tool + ".args\"\n";
    dir.Write(std::string("bin/") + tool, script);
    ::chmod((dir / ("bin/" + std::string(tool))).c_str(), 0755);
  }
  // The scripts' folder comes first and hides any installed tools; the system folders stay because
  // the scripts themselves need sh and mv.
  ScopedEnv path("PATH", (dir.Path() + "/bin:/usr/bin:/bin").c_str());
  const TQZUrlLauncher launcher = SystemUrlLauncher();
  // Holds a space, a semicolon, a command substitution and both quotes. A shell would split it or
  // run the touch, which would create "owned"; passed by argv it comes out as a single line.
  const std::string hostile = "https://example.com/a b;$(touch " + dir.Path() + "/owned)'\"";
  OpenHostUrl(hostile, "http://127.0.0.1:1", "/nowhere", launcher);
  EXPECT_EQ(WaitForFile(dir / "xdg-open.args"), hostile + "\n");
  launcher.ShowInFolder("file:///tmp/it's.csv");
  // The URL travels inside a quoted array text, so its apostrophe must be escaped with a backslash
  // or it would end the string early. The last argument is an empty string in the same notation.
  EXPECT_EQ(WaitForFile(dir / "gdbus.args"),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
            "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
            "['file:///tmp/it\\'s.csv']\n''\n");
  EXPECT_FALSE(dir.Exists("owned"));
  // No file manager on the bus: the call fails and the folder opens instead.
  ::unlink((dir / "xdg-open.args").c_str());
  // This gdbus starts but ends with 1, so the fallback has to follow from the exit status. The
  // earlier xdg-open record was removed first, or the wait below would return the old one.
  dir.Write("bin/gdbus", "#!/bin/sh\nexit 1\n");
  ::chmod((dir / "bin/gdbus").c_str(), 0755);
  launcher.ShowInFolder("file:///data/out/x.csv");
  EXPECT_EQ(WaitForFile(dir / "xdg-open.args"), "file:///data/out\n");
}

nlohmann::json Control(TQZPageHost& host, const std::string& method, nlohmann::json args) {
  // Counts on across calls, so a reply carrying the id of an earlier request is noticed.
  static int id = 0;
  const nlohmann::json request = {{"id", ++id}, {"method", method}, {"args", args}};
  nlohmann::json reply = nlohmann::json::parse(host.HandleControl(request.dump()));
  EXPECT_EQ(reply["id"], id);
  return reply;
}

TEST(PageHost, ControlMessages) {
  TQZPageHost host;
  std::vector<std::string> calls;
  host.Window.Close = [&] { calls.push_back("Close"); };
  host.Window.Zoom = [&](int32_t d) { calls.push_back("Zoom " + std::to_string(d)); };
  host.Window.Fullscreen = [&](bool on) { calls.push_back(on ? "Full on" : "Full off"); };
  host.Window.Subscribed = [&](int k) { calls.push_back("Sub " + std::to_string(k)); };
  host.Window.Unsubscribed = [&](int k) { calls.push_back("Unsub " + std::to_string(k)); };
  // Raises a program exception from inside a handler, to show that its message becomes the reply's
  // error.
  host.OpenURL = [&](const std::string& url) {
    CreateErrorFmt(SFailedToGoToAddress, {url})->Raise();
  };

  EXPECT_EQ(Control(host, "LocalStorage.Set", {"a=1\nb=x\\ny"})["result"], nullptr);
  // No arguments are written as an explicit array, since empty braces would make a JSON null.
  EXPECT_EQ(Control(host, "LocalStorage.Get", nlohmann::json::array())["result"], "a=1\nb=x\\ny");
  EXPECT_EQ(Control(host, "Window.Zoom", {-1})["result"], nullptr);
  EXPECT_EQ(Control(host, "Window.Zoom", {1.5})["error"], "Invalid arguments of Window.Zoom");
  // 4294967296 is 2 to the 32nd: a whole number, but cut to 32 bits it would become 0, so it must
  // be refused and not narrowed.
  EXPECT_EQ(Control(host, "Window.Zoom", {4294967296LL})["error"],
            "Invalid arguments of Window.Zoom");
  // A number does not pass for a bool, not even 1.
  EXPECT_EQ(Control(host, "Window.Fullscreen", {1})["error"],
            "Invalid arguments of Window.Fullscreen");
  Control(host, "Window.Fullscreen", {true});
  EXPECT_EQ(Control(host, "OpenURL", {"ftp://x"})["error"],
            "Failed to go to the following address: ftp://x");
  EXPECT_EQ(Control(host, "Window.Explode", nlohmann::json::array())["error"],
            "Unknown host method Window.Explode");

  Control(host, "Window.OnClose", {"onClose", true});
  EXPECT_EQ(host.WindowHandlerName(0), "onClose");
  Control(host, "Window.OnClose", {"other", false});  // not the stored one: kept
  EXPECT_EQ(host.WindowHandlerName(0), "onClose");
  Control(host, "Window.OnClose", {"onClose", false});
  EXPECT_EQ(host.WindowHandlerName(0), "");
  Control(host, "Window.Close", nlohmann::json::array());
  // Refused calls leave no entry, and the removal under the name "other" gave no notice: there is
  // one "Unsub 0", from the matching name.
  EXPECT_EQ(calls, (std::vector<std::string>{"Zoom -1", "Full on", "Sub 0", "Unsub 0", "Close"}));

  // Dialogs: "" without a handler, the choice with one.
  const nlohmann::json open = {"in/sales.csv", "CSV|*.csv", 1, "/data", 2};
  EXPECT_EQ(Control(host, "Dialogs.OpenDialog", open)["result"], "");
  EXPECT_EQ(Control(host, "Dialogs.FolderDialog", {"dumps", "/data"})["result"], "");
  TQZDialogRequest seen;
  // Stays installed for the rest of the test and keeps a copy of the latest request, which the
  // checks on `seen` read.
  host.Dialog = [&](const TQZDialogRequest& r, std::string& chosen) {
    seen = r;
    chosen = "out/x.csv";
    return true;
  };
  EXPECT_EQ(Control(host, "Dialogs.OpenDialog", open)["result"], "out/x.csv");
  EXPECT_EQ(seen.InitialDir, "/data");
  EXPECT_FALSE(seen.Save);
  EXPECT_EQ(Control(host, "Dialogs.SaveDialog", {"x", "", 1, ".csv", "/data", 1})["result"],
            "out/x.csv");
  EXPECT_EQ(seen.DefaultExt, ".csv");
  EXPECT_TRUE(seen.Save);
  // The open dialog's five arguments lack the default extension, and the save dialog takes exactly
  // six.
  EXPECT_EQ(Control(host, "Dialogs.SaveDialog", open)["error"],
            "Invalid arguments of Dialogs.SaveDialog");
  // The folder dialog: the folder preset and the base folder, nothing of a file's.
  EXPECT_EQ(Control(host, "Dialogs.FolderDialog", {"dumps", "/data"})["result"], "out/x.csv");
  EXPECT_TRUE(seen.Folder);
  EXPECT_FALSE(seen.Save);
  EXPECT_EQ(seen.FileName, "dumps");
  EXPECT_EQ(seen.InitialDir, "/data");
  EXPECT_EQ(seen.Filter, "");
  EXPECT_EQ(Control(host, "Dialogs.OpenDialog", open)["result"], "out/x.csv");
  // The folder flag of the call before must not carry over into a file dialog's request.
  EXPECT_FALSE(seen.Folder);
  EXPECT_EQ(Control(host, "Dialogs.FolderDialog", {"dumps", 1})["error"],
            "Invalid arguments of Dialogs.FolderDialog");
  // The page's waiting calls run the dialogs and nothing else.
  auto waiting = [&](const std::string& method, const nlohmann::json& args) {
    return nlohmann::json::parse(host.HandleControl(
        nlohmann::json{{"id", 0}, {"method", method}, {"args", args}}.dump(), true));
  };
  EXPECT_EQ(waiting("Dialogs.OpenDialog", open)["result"], "out/x.csv");
  EXPECT_EQ(waiting("Dialogs.FolderDialog", {"", ""})["result"], "out/x.csv");
  // Emptied so that the check below can only see what the refused Window.Close would have added.
  calls.clear();
  EXPECT_EQ(waiting("Window.Close", nlohmann::json::array())["error"],
            "Unknown host method Window.Close");
  EXPECT_TRUE(calls.empty());
  // Not a request: no answer.
  EXPECT_EQ(host.HandleControl("not json"), "");
  // Errors that are no exceptions of the program still answer.
  host.Window.Minimize = [] { throw 42; };
  // A standard exception answers with its own text; the thrown int above has none and gets the
  // fixed message.
  host.Window.Restore = [] { throw std::runtime_error("plain"); };
  EXPECT_EQ(Control(host, "Window.Minimize", nlohmann::json::array())["error"],
            "Unknown exception");
  EXPECT_EQ(Control(host, "Window.Restore", nlohmann::json::array())["error"], "plain");
}

}  // namespace
}  // namespace qz::desktop
