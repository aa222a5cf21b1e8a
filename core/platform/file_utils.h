// File, folder and version-information utilities shared by the storage engine, the server, the
// desktop host, the database connectors and the script nodes. Names are UTF-8; '/' is the path
// separator.
//
// "Silent" everywhere means: report failure by the result false instead of raising. When not
// silent, a failing system call raises EOSError ("System error, (OS Code %d):\r\n%s", the
// error code being the errno of the failing call) unless a routine names another message.
//
// Folder trees: copying, moving and deleting a tree never follows a symbolic link. A link met
// inside a tree is copied or moved as a link and deleted as a link; its target is left alone.
// Files are copied into a temporary sibling first (TemporaryFileTemplate) and renamed over the
// target, so a failing copy never leaves a truncated target and a link standing at the target
// is replaced, never written through (unless TFileRules::WriteThroughLinks asks for it). A
// source is opened without blocking and must be a regular file: pipes, sockets and devices fail
// with EINVAL and are left out of tree copies.
//
// Every copy, move and delete routine has a form taking TFileRules, which adds the stricter
// rules of the file storages (read-only targets, links rewritten at their target, flushing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/sysutils.h"
#include "core/values/sets.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Version information of the program (from build constants).

// Keys of the version information, by index.
inline constexpr int32_t viComments = 0;
inline constexpr int32_t viCompanyName = 1;
inline constexpr int32_t viFileDescription = 2;
inline constexpr int32_t viFileVersion = 3;
inline constexpr int32_t viInternalName = 4;
inline constexpr int32_t viLegalCopyright = 5;
inline constexpr int32_t viLegalTrademarks = 6;
inline constexpr int32_t viOriginalFilename = 7;
inline constexpr int32_t viProductName = 8;
inline constexpr int32_t viProductVersion = 9;
inline constexpr int32_t viPrivateBuild = 10;
inline constexpr int32_t viSpecialBuild = 11;
inline constexpr int32_t VersionInfoKeyCount = 12;
extern const char* const VersionInfoKeys[VersionInfoKeyCount];

// The value of one version key. An empty fileName (or the program's own file) answers the
// program's version information; other files carry none on this platform and answer "". An
// index outside the keys answers "". The program's "FileVersion" is cached after the first read.
std::string GetFileVersionValue(int32_t keyIndex, std::string_view fileName = {});

// ---------------------------------------------------------------------------------------
// Folders and paths.

// Special folders (the identifiers keep the shell's numbering).
inline constexpr int32_t CSIDL_PERSONAL = 0x0005;       // documents: the home folder
inline constexpr int32_t CSIDL_APPDATA = 0x001a;        // $XDG_CONFIG_HOME or ~/.config
inline constexpr int32_t CSIDL_LOCAL_APPDATA = 0x001c;  // $XDG_DATA_HOME or ~/.local/share
inline constexpr int32_t CSIDL_PROFILE = 0x0028;        // the home folder
// The folder with a trailing separator; "" for an unknown identifier or no home folder.
std::string GetSpecialFolderPath(int32_t csidl);

// The program's work folder (settings, logs, caches, the secret key), with a trailing "/":
// the value of the switch "workdir" as it stands (a relative path stays relative to the
// current folder), else $XDG_CONFIG_HOME/Tavrelo/Vessa/ (~/.config/Tavrelo/Vessa/). Read
// afresh at every call; the folder is not made here.
std::string GetWorkDirectory();

// $TMPDIR (when set and not empty) or /tmp, with a trailing separator.
std::string GetTempFolder();

// False for "/..." (the root), for a drive form "X:\" or "X:/" and for two leading separators
// ("//server", "\\server"); true otherwise ("data/x", "C:data", "\data").
bool IsRelativePath(std::string_view path) noexcept;

// True when path names folder itself or lies below it: path starts with folder (bytewise: file
// names are case-sensitive here) and either the lengths are equal, folder ends with '/', or
// the next character of path is '/'. Purely textual.
bool IsPathInside(std::string_view folder, std::string_view path) noexcept;

// folder (or the temporary folder when empty) + prefix + a new GUID (36 characters), created
// empty and exclusively (mode 0600). Raises after ten collisions or on another failure.
std::string CreateUniqueFile(std::string_view folder = {}, std::string_view prefix = {});
// parent (or the temporary folder when empty) + a new GUID (36 characters), created (mode
// 0700). Raises after ten collisions or on another failure.
std::string CreateUniqueFolder(std::string_view parent = {});

// ---------------------------------------------------------------------------------------
// File times and sizes. Date/times count days from 1899-12-30 (TDateTime), UTC or local time.

// Birth time of a file (links are followed); false for an empty name, a missing file, a
// folder, or a file system that does not record it.
bool GetFileCreationTime(std::string_view fileName, TDateTime& value, bool utc);
// Last-write time; with followLink the time of a link's target, else of the link itself.
// False for an empty name, a missing file or a folder.
bool GetFileWriteTime(std::string_view fileName, TDateTime& value, bool utc,
                      bool followLink = true);

// Size of an open file or of a named file (links followed); -1 on failure or for a folder.
int64_t GetFileSizeByHandle(int fd) noexcept;
int64_t GetFileSizeByName(std::string_view fileName) noexcept;

// Sets only the last-write time of the file (of a link itself, not its target) to ms
// milliseconds since 1970-01-01 UTC; answers 0 or the errno of the failure.
int32_t SetFileWriteTime(std::string_view fileName, int64_t ms) noexcept;

// ---------------------------------------------------------------------------------------
// Rules of the copy, move and delete routines. The default value gives the plain behaviour
// described at each routine; the file storages switch every rule on.

struct TFileRules {
  // Report failure by the result false (errno set) instead of raising.
  bool Silent = false;
  // A read-only file (no write permission bit) is neither replaced by a copy or a move nor
  // deleted: EACCES. The delete routines' clearReadOnly still removes it. Links and folders are
  // not subject to this rule.
  bool KeepReadOnly = false;
  // A copy onto a link named as the target (CopyFile, RestoreBackupCopy) rewrites the file the
  // link leads to, and the link stays; a dangling link fails with ENOENT and nothing is created
  // through it. Links met inside a tree, and a link at a backup name (MakeBackupCopy replaces
  // it), are never followed.
  bool WriteThroughLinks = false;
  // Each copied file is flushed to disk before it is published, and the folder it was published
  // (or moved) into is flushed after.
  bool Flush = false;
  // The target of a tree copy or merge is created with all its missing parent folders.
  bool CreateMissingFolders = false;
  // The folder messages (""%s" folder cannot be copied into itself" and "... moved into itself")
  // name the source folder by its whole path instead of its last component.
  bool FullPathInMessages = false;
  // A tree copy without overwrite keeps the files and links it finds in the target and stops
  // there with EEXIST; off, a tree copy replaces them whatever overwrite says.
  bool TreeCopyKeepsExisting = false;

  // Every rule on: the storages' view of the local file system.
  static TFileRules Strict(bool silent) noexcept {
    TFileRules rules;
    rules.Silent = silent;
    rules.KeepReadOnly = rules.WriteThroughLinks = rules.Flush = rules.CreateMissingFolders =
        rules.FullPathInMessages = rules.TreeCopyKeepsExisting = true;
    return rules;
  }
};

// ---------------------------------------------------------------------------------------
// Temporary siblings and flushing.

// The mkostemp template of a temporary file beside path: "." + name + ".~tmpXXXXXX", with a
// long name shortened (a prefix and a hash of the whole) so the result fits NAME_MAX.
std::string TemporaryFileTemplate(const std::string& path);
// True for the names TemporaryFileTemplate makes; listings never show them.
bool IsTemporaryFileName(std::string_view name) noexcept;
// A writer holds an exclusive lock (flock) on its temporary file from its creation until it is
// renamed or removed. A temporary file that nobody holds and that was last changed more than
// StaleTemporaryAgeSeconds ago was left by a writer that died (a killed save): it is stale.
inline constexpr int StaleTemporaryAgeSeconds = 2;
// Takes the writer's lock on the temporary file fd just created under name, waiting while a
// check for stale files holds it. False (errno ENOENT) when name no longer holds the file (such
// a check removed it before the lock was had): the writer makes another. On a system without
// locks the file stays unlocked (true), and no check can take it for stale.
bool LockTemporaryFile(int fd, const std::string& name) noexcept;
// Removes the stale temporary files of path (the names TemporaryFileTemplate makes for it);
// RemoveStaleTemporariesIn every stale temporary file directly in folder. The number removed;
// never raises. Temporary files of other users and those in use are left alone.
int RemoveStaleTemporaries(const std::string& path) noexcept;
int RemoveStaleTemporariesIn(const std::string& folder) noexcept;
// Flushes the folder that holds path (after a rename into it).
void SyncParentDirectory(const std::string& path) noexcept;
// The file a rewrite of path replaces: a symbolic link is resolved to its target (canonical),
// so the link itself stays; a dangling link raises EOSError ENOENT. Any other path is returned
// unchanged.
std::string ResolveRewriteTarget(const std::string& path);

// Creates a folder with every missing parent; true when it exists as a folder (links
// followed) afterwards, else false with errno.
bool ForceDirectories(std::string_view path);
// A folder that is this user's alone (a work folder holding password hashes and keys): made
// with its missing parents, the folder itself with mode 0700; an existing one of this user
// loses its group and other permissions. False with errno when it cannot be made, is no
// folder, or belongs to another user and is open to others.
bool ForcePrivateDirectory(std::string_view path);

// ---------------------------------------------------------------------------------------
// Files.

// Recreates the link source at target with the same text, through a temporary sibling. An
// existing entry at target fails with EEXIST without overwrite; with overwrite it is replaced,
// except a folder (EISDIR). False with errno.
bool CopySymbolicLink(std::string_view source, std::string_view target, bool overwrite);

// Copies the content of source (a regular file; a link is followed) to target with source's
// permission bits and last-write time; another kind of source fails with EINVAL, a folder with
// EISDIR. failIfExists: an existing target (even a dangling link) fails with EEXIST; otherwise
// it is replaced (a folder there fails with EISDIR).
bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              bool silent = false);
bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              const TFileRules& rules);
// Renames source (a file, link or folder) to target; across file systems it is copied (a link
// as a link, a folder as a tree, which then must not exist yet: EEXIST) and the source deleted.
// Without overwrite an existing target fails with EEXIST.
bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
              bool silent = false);
bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
              const TFileRules& rules);
// As MoveFile, but a missing source sets errno to ENOENT and raises EOSError "No such file"
// (false when silent).
bool MoveFileChecked(std::string_view source, std::string_view target, bool overwrite,
                     bool silent = false);
bool MoveFileChecked(std::string_view source, std::string_view target, bool overwrite,
                     const TFileRules& rules);
// Deletes a file or a link (never a link's target); a folder fails with EISDIR. clearReadOnly
// first adds the owner's write permission (not applied to links).
bool DeleteFileEx(std::string_view fileName, bool clearReadOnly = false, bool silent = false);
bool DeleteFileEx(std::string_view fileName, bool clearReadOnly, const TFileRules& rules);

// ---------------------------------------------------------------------------------------
// Folders.

// Copies the tree below source into target (created when missing; a link named as the target
// is followed, links inside it are not: ELOOP); existing folders are merged; pipes, sockets and
// devices in the tree are left out. Existing target files and links are replaced (with
// TFileRules::TreeCopyKeepsExisting only with overwrite, else the copy stops with EEXIST). Raises
// EQZException ""%s" folder does not exist" (source without trailing separator, silent or not) when
// source is not an existing folder; when target lies inside source (after resolving links and "..")
// raises ""%s" folder cannot be copied into itself" naming the source folder's own name, or answers
// false when silent. A failure stops the walk; what was copied so far stays.
bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                   bool silent = false);
bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                   const TFileRules& rules);
// Without merge renames the folder as one entry (MoveFileChecked, no overwrite); with merge
// moves the tree entry by entry into target (existing files replaced) and removes the emptied
// source. Errors as CopyDirectory, with ""%s" folder cannot be moved into itself".
bool MoveDirectory(std::string_view source, std::string_view target, bool merge,
                   bool silent = false);
bool MoveDirectory(std::string_view source, std::string_view target, bool merge,
                   const TFileRules& rules);
// Removes a folder; recursive removes its content first. A link (also one to a folder) is
// removed as a link, never descended into. clearReadOnly adds the owner's write permission to
// the folders (needed to remove their entries) and files first. Not a folder: ENOTDIR.
bool DeleteDirectory(std::string_view folder, bool recursive = true, bool clearReadOnly = false,
                     bool silent = false);
bool DeleteDirectory(std::string_view folder, bool recursive, bool clearReadOnly,
                     const TFileRules& rules);

// True for 0 and the end-of-listing codes ENOENT; otherwise false when silent, else raises
// EOSError for the code.
bool CheckFindResult(int32_t code, bool silent);

// ---------------------------------------------------------------------------------------
// Folder enumeration.

struct TDirectoryEntry {
  std::string Name;          // entry name without folder
  bool IsDirectory = false;  // a real folder (a link to a folder is not one)
  bool IsLink = false;
  int64_t Size = 0;
  int64_t WriteTimeMs = 0;  // last-write time, ms since 1970-01-01 UTC (of the entry itself)
};

// Local last-write time of an entry; false when the entry has no name or the time is 0.
bool TryGetEntryWriteTime(const TDirectoryEntry& entry, TDateTime& value);

// Entries of one folder except "." and "..", in the order the system lists them:
//     for (const TDirectoryEntry& e : TDirectoryEntriesEnumerable(folder)) ...
// Opening a missing folder ends the listing at once; any other failure raises EOSError.
class TDirectoryEntriesEnumerable {
 public:
  explicit TDirectoryEntriesEnumerable(std::string_view folder) : fFolder(folder) {}

  class TEnumerator {
   public:
    explicit TEnumerator(std::string folder);
    ~TEnumerator();
    TEnumerator(const TEnumerator&) = delete;
    TEnumerator& operator=(const TEnumerator&) = delete;
    TEnumerator(TEnumerator&& other) noexcept;
    TEnumerator& operator=(TEnumerator&&) = delete;

    bool MoveNext();
    const TDirectoryEntry& Current() const noexcept { return fCurrent; }
    // The last error of the listing (0 = none).
    int32_t LastResult() const noexcept { return fLastResult; }

    // Range-for support.
    friend bool operator!=(const TEnumerator& e, bool) noexcept { return !e.fAtEnd; }
    TEnumerator& operator++() {
      fAtEnd = !MoveNext();
      return *this;
    }
    const TDirectoryEntry& operator*() const noexcept { return fCurrent; }

   private:
    friend class TDirectoryEntriesEnumerable;
    std::string fFolder;
    void* fDir = nullptr;  // DIR*
    TDirectoryEntry fCurrent;
    int32_t fLastResult = 0;
    bool fAtEnd = false;
  };

  TEnumerator GetEnumerator() const { return TEnumerator(fFolder); }
  TEnumerator begin() const {
    TEnumerator e(fFolder);
    e.fAtEnd = !e.MoveNext();
    return e;
  }
  bool end() const noexcept { return false; }

 private:
  std::string fFolder;
};

// ---------------------------------------------------------------------------------------
// Backup copies: model.tvp is kept as model.~tvp while it is rewritten.

// Options of a backup copy, as a set: bit n is the option of ordinal n (1 renames, 2 also
// backs up an empty file).
enum TBackupCopyOption : uint8_t {
  bcoRename,      // rename the file instead of copying it
  bcoEmptyFiles,  // also back up an empty file
};
using TBackupCopyOptions = TQZSet<TBackupCopyOption, uint32_t>;

// The backup name of a file: the extension replaced by ".~" + the old extension without its
// dot ("model.tvp" -> "model.~tvp", "README" -> "README.~").
std::string BackupFileName(std::string_view fileName);
// Keeps a backup of fileName when it exists, is a regular file, is writable and is not empty
// (or bcoEmptyFiles is set): the file is copied (or renamed with bcoRename) over an older
// backup, which stays as it was when that fails. Answers the backup name, or "" when none was
// made. rules apply to the copy (Silent is implied); a rename replaces any older backup. The
// stale temporary files of earlier backup copies that died go once the backup is in place.
std::string MakeBackupCopy(std::string_view fileName, TBackupCopyOptions options = {});
std::string MakeBackupCopy(std::string_view fileName, TBackupCopyOptions options,
                           const TFileRules& rules);
// Copies an existing backup over fileName; false when the backup is missing or the copy fails.
bool RestoreBackupCopy(std::string_view fileName, std::string_view backupName);
bool RestoreBackupCopy(std::string_view fileName, std::string_view backupName,
                       const TFileRules& rules);

}  // namespace qz
