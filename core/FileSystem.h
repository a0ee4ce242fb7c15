#pragma once
// File helpers: a thin file handle with explicit failure modes, whole-file byte
// reads and writes, existence, creation and deletion wrappers, the program's
// own file and folder, and the system's temporary folder. The unit routines never throw: failures are false or
// nullptr. Only TOBXFileHandle's constructor and the Fail... modes of Read and
// Write throw.
//
// The routines hold no lock and any thread may call them. Two writers of one
// file name race; the last rename wins, and neither leaves half a file.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "core/Bytes.h"

namespace sentrova::core {

// The platform's file-open modes. Only the access part matters here: file
// sharing does not exist on this system, so the share bits are accepted and
// ignored (others may always read and write).
inline constexpr std::uint32_t fmOpenRead = 0x0000;
inline constexpr std::uint32_t fmOpenWrite = 0x0001;
inline constexpr std::uint32_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint32_t fmShareDenyNone = 0x0040;

// The modes the system uses: 64 read, 65 write, 66 read-write.
inline constexpr std::uint32_t fmReadShared = fmOpenRead | fmShareDenyNone;
inline constexpr std::uint32_t fmWriteShared = fmOpenWrite | fmShareDenyNone;
inline constexpr std::uint32_t fmReadWriteShared = fmOpenReadWrite | fmShareDenyNone;

// Rights of the files WriteFileBytes creates. The files it writes in this
// system are the certificate store's temporary PEM files, one of which is a
// private key, so owner-only is the default.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;
inline constexpr unsigned kSharedFileMode = 0644;

enum TOBXFileHandleOrigin { foBegin, foCurrent, foEnd };

// The platform's stream errors, with its messages.
class EReadError : public std::runtime_error {
public:
  EReadError() : std::runtime_error("Stream read error") {}
};
class EWriteError : public std::runtime_error {
public:
  EWriteError() : std::runtime_error("Stream write error") {}
};

// One open file. The object owns the descriptor and closes it when destroyed.
// One thread at a time.
class TOBXFileHandle {
public:
  // Opens an existing file (never creates one). Throws std::runtime_error
  // "Error while opening the file <trimmed path>" when it cannot be opened.
  TOBXFileHandle(const std::string& FileFullPath, std::uint32_t Flags);
  ~TOBXFileHandle();
  TOBXFileHandle(const TOBXFileHandle&) = delete;
  TOBXFileHandle& operator=(const TOBXFileHandle&) = delete;

  // The new position, or -1 when the seek failed.
  std::int64_t Seek(std::int64_t OffSet, TOBXFileHandleOrigin Origin);
  std::int64_t Pos();
  // The file's length; the position is left where it was.
  std::int64_t GetSize();

  // Reads up to Count bytes; the number read, or -1 when the read failed. With
  // FailRead, a failed or short read throws EReadError instead.
  std::int32_t Read(void* Buf, std::int32_t Count, bool FailRead);
  // -1 at once for Count <= 0. Otherwise the number written, or -1 when the
  // write failed. With FailWrite, a failed or short write throws EWriteError.
  std::int32_t Write(const void* Buf, std::int32_t Count, bool FailWrite);

  int Handle() const { return FHandle; }
  const std::string& FullPath() const { return FFullPath; }
  const std::string& FileName() const { return FFileName; }

private:
  int FHandle = -1;
  std::string FFullPath;  // trimmed
  std::string FFileName;  // the part after the last '/'
};

// What the recorded-media file-name parser learns from a file name.
struct TOBXFileOrvantaInfo {
  std::int32_t FileType = -1;  // -1 unknown, 0 index file, 1 data file
  TDateTime FileDate = -1.0;
  TDateTime FileTime = -1.0;
  std::int32_t StreamID = 0;
  std::int32_t RollbackID = 0;

  void Clear() { *this = TOBXFileOrvantaInfo{}; }
};

// The whole file. True only when the file exists, opens and is read completely
// (an empty file gives true and no bytes). On false, Bytes is unchanged.
bool ReadFileBytes(const std::string& FileName, TBytes& Bytes);

// Writes the file whole: the bytes go to a temporary file in the same folder,
// which then replaces the old file by a rename. When anything fails the old
// file is left as it was, so a failed write never loses it. A symbolic link at
// FileName is replaced by the new file, never written through. Missing folders
// are created. The new file gets Mode (see kOwnerOnlyFileMode).
// An empty Bytes replaces the file by an empty one and gives false: nothing was
// written, and callers treat that as a failure.
bool WriteFileBytes(const std::string& FileName, const TBytes& Bytes,
                    unsigned Mode = kOwnerOnlyFileMode);

// The full path of the running program's file.
std::string GetApplicationFileName();
// The program folder with a trailing '/' (platform/ProgramFolder.h). This is the
// --home folder when the command line named one, which then differs from
// GetApplicationFileName's folder.
std::string GetApplicationPath();

// The folder for the system's temporary files, with a trailing '/':
// TEMP + "Sentrova/" when the environment variable TEMP is set and not blank,
// else the same under TMPDIR (this system's name for it), else the program
// folder + "Temp/". Not created here; WriteFileBytes creates it on first use.
// There is no fall-back to /tmp: the certificate store keeps a private key here
// under a fixed name, which a shared, world-writable folder would expose to
// names planted by other users; the program folder belongs to the service.
std::string GetTempFolder();

// Creates the folder and any missing parents; true when it exists afterwards.
bool ForceFolder(const std::string& Path);

// Creates the file, or empties an existing one, and closes it.
bool CreateEmptyFile(const std::string& FileName);

bool RemoveFile(const std::string& FileName);

// nullptr instead of the constructor's exception.
std::unique_ptr<TOBXFileHandle> OpenFileHandle(const std::string& FileName, std::uint32_t Flags);

// Whether the file exists, following links. Folders are not files.
bool FileExistsOnDisk(const std::string& FileName);

}  // namespace sentrova::core
