#pragma once

// What the backend suites share: a fake backend answering on a free loopback port, the requests
// to it on a manual clock, a folder holding a stand-in executable, and a driver that runs a start
// to its end, moving the clock one pause on each time an attempt has ended.

#include <optional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "services/backend/backend_service.h"
#include "services/backend/local_api_requests.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

namespace zelvane::client::testing {

// Lines that end an attempt of the readiness wait which had a listener.
inline int endedAttempts(const RecordingLog& log) {
  int count = 0;
  for (const RecordingLog::Line& line : log.lines) {
    if (line.message.startsWith(QLatin1String("Health check returned status code")) ||
        line.message.startsWith(QLatin1String("Health check request failed"))) {
      ++count;
    }
  }
  return count;
}

inline int linesWith(const RecordingLog& log, const QString& part) {
  int count = 0;
  for (const RecordingLog::Line& line : log.lines) count += line.message.contains(part) ? 1 : 0;
  return count;
}

// Writes an executable shell script.
inline bool writeScript(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("#!/bin/sh\n" + text);
  file.close();
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// Runs `start` until its result arrives; no clock moves while an attempt is under way.
inline std::optional<BackendStartResult> runStart(BackendService& service, ManualClock& clock, const RecordingLog& log) {
  QObject context;
  std::optional<BackendStartResult> result;
  service.start(&context, [&result](const BackendStartResult& ended) { result = ended; });
  int seen = 0;
  while (!result) {
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result || endedAttempts(log) > seen, 20000); }();
    if (QTest::currentTestFailed()) return std::nullopt;
    if (result) break;
    seen = endedAttempts(log);
    clock.advance(ReadinessWait::kPause);
  }
  return result;
}

}  // namespace zelvane::client::testing
