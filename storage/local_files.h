// The local file system as the storages see it: path tests and expansion, canonical
// containment, attributes and times, and the file and folder routines (copy, move, delete,
// backup). Every rewrite of an existing file goes through a temporary file of the same folder
// that is flushed and renamed over the old one. Failures raise EOSError unless Silent is set.
// The copy, move and delete work is done by core/platform/file_utils.h under the storages' rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"

struct stat;

namespace qz {

// A local path is absolute when it starts with "/" (or "\", which the expansion turns into "/").
// Unlike IsRelativePath of core/platform/file_utils.h, "\data" is absolute here and "C:\data"
// relative.
bool IsRelativeLocalPath(std::string_view path) noexcept;
// "\" becomes "/", a relative path is taken relative to the current folder, "." and ".." are
// resolved lexically, doubled separators collapse; a trailing separator is kept.
std::string ExpandFileName(std::string_view path);
// The canonical form: realpath of the longest existing prefix, followed by the rest.
std::string CanonicalPath(std::string_view path);
// True when path lies in directory (or is it), comparing canonical paths case-sensitively,
// component by component. An empty directory contains everything.
bool IsSubPathCanonical(std::string_view directory, std::string_view path);

// Existence, following symbolic links. A "file" is any entry that is not a directory.
bool LocalFileExists(const std::string& path) noexcept;
bool LocalDirectoryExists(const std::string& path) noexcept;

// Attribute bits (bit 0 read-only, bit 1 hidden, bit 2 directory) of an entry with its stat.
uint8_t AttributesFromStat(const struct stat& st, std::string_view name) noexcept;
// True for entries the listings never show (devices, sockets, FIFOs).
bool IsSystemEntry(const struct stat& st) noexcept;
// Sets the read-only bit (the hidden bit lives in the name and is not changed); false with errno.
bool SetLocalAttributes(const std::string& path, uint8_t attributes) noexcept;

// Last-write and creation times, following links; false when missing or a directory.
bool GetFileLastWriteTime(const std::string& path, TDateTime& time, bool utc) noexcept;
bool GetFileCreationTime(const std::string& path, TDateTime& time, bool utc) noexcept;

// The file and folder routines of the storages: the routines of core/platform/file_utils.h under
// TFileRules::Strict(silent). Failures raise EOSError unless silent is set.

bool CopyLocalFile(const std::string& source, const std::string& dest, bool failIfExists,
                   bool silent);
bool DeleteLocalFile(const std::string& path, bool clearAttributes, bool silent);
bool DeleteLocalDirectory(const std::string& path, bool recursive, bool clearAttributes,
                          bool silent);
bool CopyLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent);
bool MoveLocalFile(const std::string& source, const std::string& dest, bool overwrite, bool silent);
bool MoveLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent);
// Copies (or with bcoRename renames) an existing, writable, non-empty (with bcoEmptyFiles: or
// empty) file to its backup name (BackupFileName); the backup's name or "" when none was made.
std::string CreateBackupFile(const std::string& fileName, TBackupCopyOptions options);
// Copies an existing backup over the file; false when there is no backup.
bool RestoreBackupFile(const std::string& fileName, const std::string& backupName);

// Rewriting a file goes through TemporaryFileTemplate, ResolveRewriteTarget and
// SyncParentDirectory of core/platform/file_utils.h; links are copied as links by CopySymbolicLink
// there.

// Raises EOSError for errno code.
[[noreturn]] void RaiseOSError(int code);

// One folder level; every missing level.
bool CreateLocalDirectory(const std::string& path);
bool ForceLocalDirectories(const std::string& path);
}  // namespace qz
