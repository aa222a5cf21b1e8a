/*
 * Gives tests the address and login of the scratch Firebird server, and a lock between processes
 * for tests that change its metadata. The settings come from ScratchServerEnv and are copied once
 * into a struct that lives until the program ends.
 */
#include "nodes/io/db/testing/fb_test_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "nodes/io/db/testing/scratch_server.h"

namespace qz::testing {

const TFBTestServer* FirebirdTestServer(std::string* reason) {
  static const TScratchServerKind kind{"firebird", "TAVRELO_FIREBIRD_SERVER", "Firebird", [] {
                                         return access("/usr/sbin/firebird", X_OK) == 0 &&
                                                access("/usr/bin/isql-fb", X_OK) == 0;
                                       }};
  // Asked on every call, so a server that did not start is reported in each test that needs it.
  const auto* v = ScratchServerEnv(kind, reason);
  if (!v) return nullptr;
  static const std::unique_ptr<TFBTestServer> server = [v] {
    auto s = std::make_unique<TFBTestServer>();
    s->Host = v->at("FIREBIRD_HOST");
    s->Port = std::stoi(v->at("FIREBIRD_PORT"));
    s->User = v->at("FIREBIRD_USER");
    s->Password = v->at("FIREBIRD_PASSWORD");
    s->Database = v->at("FIREBIRD_DATABASE");
    s->Data = v->at("FIREBIRD_DATA");
    s->Version = v->at("FIREBIRD_VERSION");
    return s;
  }();
  return server.get();
}

TFBMetadataLock::TFBMetadataLock(const TFBTestServer& server) {
  const std::string path = server.Data + "/metadata.lock";
  // Closed on exec, so that a program started by the test cannot inherit the descriptor and hold
  // the lock on.
  fFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fFd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  // Waits for its turn; a signal that interrupts the wait starts it again.
  while (::flock(fFd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TFBMetadataLock::~TFBMetadataLock() {
  // Closing the descriptor releases the lock.
  if (fFd >= 0) ::close(fFd);
}

}  // namespace qz::testing
