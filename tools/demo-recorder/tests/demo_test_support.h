// Helpers of the demo recorder's tests: running a program with its output in a file, and
// the rows of the index it writes.
#pragma once

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace demotest {

/// Runs a program with its output (standard output and error) sent to `outputPath`;
/// answers its exit status (-1 when it did not exit normally).
inline int runProgram(const std::vector<std::string>& args, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// One row of DiskInfo as the demo recorder writes it; a null end stays empty.
struct Row {
  std::string filename;
  std::string begin;
  std::optional<std::string> end;
  int camid = 0;
  int type = 0;
};

/// Every row of the index at `indexPath`, in ascending begin time.
inline std::vector<Row> readRows(const std::string& indexPath) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT filename, datetimebegin, datetimeend, camid, type FROM DiskInfo "
                     "ORDER BY datetimebegin",
                     -1, &stmt, nullptr);
  const auto text = [&](int column) -> std::optional<std::string> {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    if (t == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(t));
  };
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    rows.push_back({text(0).value_or(""), text(1).value_or(""), text(2),
                    sqlite3_column_int(stmt, 3), sqlite3_column_int(stmt, 4)});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

}  // namespace demotest
