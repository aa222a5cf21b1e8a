// Test helper: writes numbered records into a rolling log file, so that tests can run several
// writer processes on one file.
//
//   log_writer_helper <file> <lockingModel> <count> <tag> <maxFileSize> <maxBackupIndex>
//
// Each record is one line: "<tag> <n> " followed by 40 "x".
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "core/log/log_appenders.h"
#include "core/log/log_layout.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s file model count tag maxFileSize maxBackupIndex\n", argv[0]);
    return 2;
  }
  try {
    qz::TLogHierarchy hierarchy;
    hierarchy.Root().SetLevel(&qz::LogLevelAll);
    auto appender = std::make_shared<qz::TLogRollingFileAppender>(
        "filelog", argv[1], std::make_shared<qz::TLogPatternLayout>("%m%n"), true, argv[2],
        std::atoll(argv[5]), std::atoi(argv[6]));
    hierarchy.Root().AddAppender(appender);
    const int count = std::atoi(argv[3]);
    const std::string tag = argv[4];
    const std::string tail(40, 'x');
    for (int i = 0; i < count; ++i)
      hierarchy.Root().Info(tag + " " + std::to_string(i) + " " + tail);
    if (appender->LostRecords() != 0) {
      std::fprintf(stderr, "lost records\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
