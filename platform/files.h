// File service: the program's own files (hand-off file, language file,
// update description, firmware, result file).
//
// Paths are composed by the program with "\" as separator, the way Windows
// writes them ("C:\App\language.ini", "Updatefile.txt"). A back end for a
// system that separates with "/" translates every "\" of a path into "/"
// before using it. A relative path is taken relative to the current
// directory.
//
// Errors: every call reports failure by what it returns. An open file's
// calls fail with a kind and the system's words (kGone, kDenied, kFailed...);
// nothing in the file layer throws.
//
// Threads: every IFileSystem call may be made from several threads at once
// (update --all reads firmware and appends history lines from each
// printer's thread); an open IInputFile or IOutputFile is used by one thread
// at a time. Appends of several threads to one file do not interleave (see
// AppendWhole).
//
// Blocking: every call is synchronous and takes as long as the disk does,
// never longer. The data folder is writable by others, so what lies at a path
// may change between two calls or be something other than a file: a FIFO, a
// device or a socket at a path is refused without waiting for anyone (it is
// not a regular file), and a file is judged by what was opened, not by what
// the path named a moment before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "platform/types.h"

namespace platform {

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Result;
using tessivon::Status;

// What tells one state of a file's content from another without reading it:
// its length, the time of its last modification, and what its owner cannot
// set back: the time its content or description last changed (set by the
// system on every write, also by one that restores the modification time
// afterwards) and which file it is (file number and device). A write to the
// file changes the stamp; a file put in its place under the same name
// leaves the open file's stamp as it was. A system that keeps one of these
// gives it as 0.
struct FileStamp {
    std::uint64_t length = 0;
    std::uint64_t modified = 0;  // in the file system's own unit
    std::uint64_t changed = 0;   // in the file system's own unit
    std::uint64_t fileNumber = 0;
    std::uint64_t device = 0;

    bool operator==(const FileStamp& other) const {
        return length == other.length && modified == other.modified && changed == other.changed &&
               fileNumber == other.fileNumber && device == other.device;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A file opened for reading in binary mode. Destroying it closes it without
// reporting anything. Each call fails with the system's reason (an I/O
// error, a file that is closed already).
class IInputFile {
public:
    virtual ~IInputFile() = default;

    // The file's length in bytes.
    virtual Result<std::uint64_t> Length() = 0;

    // The stamp of the open file (not of whatever the path names now).
    virtual Result<FileStamp> Stamp() = 0;

    // Moves the read position to the start.
    virtual Status SeekToBegin() = 0;

    // Reads up to `count` bytes at the read position: the count read, 0 at
    // the end of the file.
    virtual Result<std::size_t> Read(void* buffer, std::size_t count) = 0;

    // Closes the file; later calls fail. The file is closed even when the
    // close reports an error.
    virtual Status Close() = 0;
};

// A file opened for writing in binary mode ("wb"). Destroying it closes it
// without reporting anything. Each call fails with the system's reason (disk
// full, device error, a file that is closed already).
class IOutputFile {
public:
    virtual ~IOutputFile() = default;
    virtual Status Write(const void* data, std::size_t count) = 0;
    virtual Status Flush() = 0;
    // Closes the file; later calls fail. A write that failed earlier fails
    // the close too, so that a cut file is never reported as written.
    virtual Status Close() = 0;
};

// What an open for reading or writing gives: the open file, or why not.
using InputFileResult = Result<std::unique_ptr<IInputFile>>;
using OutputFileResult = Result<std::unique_ptr<IOutputFile>>;

enum class ShareMode {
    kShareAll,   // others may read and write the file meanwhile
    kExclusive,  // no sharing: fails when another program has it open
    // Others may read it meanwhile, nobody may write it: fails when another
    // program has it open for writing.
    kReadersOnly,
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // Opens an existing file for reading, or says why it did not open, in
    // the system's words: kGone only when nothing at all is at `path` (a
    // link that leads nowhere is there: kFailed), kDenied when this user may
    // not read it, kBusy when it is in use in a way `share` excludes,
    // kRefused when it is not a regular file (a folder, a FIFO), kFailed
    // otherwise. A link is followed; what it leads to must be a regular
    // file. Never blocks on a FIFO or device: the check is made on the
    // opened handle, so a path swapped for one after any earlier look at it
    // still does not open.
    virtual InputFileResult OpenRead(const WString& path, ShareMode share) = 0;

    // Like OpenRead, but a link in the path's last place (a symbolic link;
    // on Windows any reparse point) is refused rather than followed
    // (kRefused). For files in the shared data folder, where a link could
    // lead the program to read a file of someone else's choosing.
    virtual InputFileResult OpenReadNoFollow(const WString& path, ShareMode share) = 0;

    // Creates the file, or empties it when it exists, for binary writing.
    // Fails with the system's reason (kGone: the folder is missing, kDenied,
    // kFailed). Follows a link at the path and opens whatever is there:
    // files of the data folder are written with ReplaceWhole instead.
    virtual OutputFileResult CreateForWrite(const WString& path) = 0;

    // Creates a new file for binary writing where the user asked for one (a
    // recording): refused (kRefused) when anything is at `path` already, a
    // file or a link, even a link that leads nowhere, so that nothing is
    // ever written through a link or over someone's file; kDenied, kGone
    // (no such folder) or kFailed when it cannot be created. A file system
    // that has no such files refuses them all.
    virtual OutputFileResult CreateNew(const WString& path) {
        (void)path;
        return Error(ErrorKind::kFailed, "new files cannot be created here");
    }

    // Makes `path` a regular file holding exactly the `count` bytes at
    // `data`. The bytes go to a new temporary file in the same folder (its
    // name has 12 characters, so its path is no longer than `path`), created
    // exclusively and never through a link, then written, flushed to the
    // disk and closed; only then is it renamed over `path`. Whatever was at
    // `path` (a file, a link, a FIFO) is replaced, never opened or followed,
    // and a reader of `path` sees either what was there before or the whole
    // new content. Fails with the system's reason when any step fails
    // (kGone: folder missing, kDenied, kFailed: disk full, a folder at
    // `path`); the temporary file is then removed and `path` is left as it
    // was.
    virtual Status ReplaceWhole(const WString& path, const void* data, std::size_t count) = 0;

    // Appends `count` bytes, whole lines, at the end of the file `path` in
    // one piece, creating it when it is not there (readable and writable by
    // its owner and, where the umask lets it, by the group; never by others).
    // Never through a link, into a file with more than one name (a hard link
    // would let whoever made it choose the file written), or into anything
    // but a plain file. Appends of other processes to the same file never
    // interleave with it: the file is locked for the write, and a lock held
    // by another is not waited for (kBusy: nothing was written; the caller
    // decides whether to try again). A last line left without its line end
    // (a crash cut it) is ended first, so it never swallows the new one.
    // Any other failure says the system's reason (kDenied, kRefused for a
    // link or a file with a second name, kFailed); a crash may still leave
    // the last append cut, so readers must take a cut line for nothing.
    virtual Status AppendWhole(const WString& path, const void* data, std::size_t count) = 0;

    // Why OpenRead(path) would fail, in the system's words: kGone only when
    // nothing at all is there, kDenied when this user may not read it,
    // kRefused when it is not a regular file (a folder, a FIFO) or a part of
    // the path is not a folder, kFailed otherwise (a link that leads nowhere
    // is there: kFailed, never kGone).
    // Success when it opens as a regular file now. Opens nothing that stays
    // open, and never waits on a FIFO or device.
    virtual Status CheckReadable(const WString& path) = 0;

    // Whether a file can be made and removed in `folder`: a new temporary
    // file (named as ReplaceWhole names its own) is created exclusively and
    // deleted again; nothing else in the folder is touched. Fails with the
    // system's reason: kGone when the folder is not there, kDenied when this
    // user may not create or delete files in it, kFailed otherwise (a full
    // or read-only disk). A folder that passes may still refuse a later
    // write, but one that fails refuses every write.
    virtual Status ProbeWritable(const WString& folder) = 0;

    // What the user can do when a folder of the program refuses them, as an
    // English sentence for the translation table: this system's way of
    // granting the right.
    virtual const char16_t* WriteRightsFix() const {
        return u"Ask an administrator to give you the right to create and delete files in "
               u"this folder.";
    }

    // Deletes a file. A link is deleted itself, not what it leads to; a
    // folder is not deleted. Fails with kGone when nothing was there, with
    // kRefused when a folder is there, and with kDenied (or kFailed) when
    // what is there could not be deleted; the message says why.
    virtual Status Delete(const WString& path) = 0;

    // The names (without the folder) of what lies directly in `folder`, in
    // no particular order, folders left out: files, links (also one that
    // leads nowhere), FIFOs and the like are listed, and whoever opens one
    // judges it, so that nothing there passes for absent. Fails with kGone
    // only when nothing at all is at `folder`; with kRefused when something
    // else than a folder is there, kDenied when this user may not list it,
    // and kFailed otherwise (a link to a folder that is not there).
    virtual tessivon::Result<std::vector<WString>> ListFiles(const WString& folder) = 0;

    // Whether this system can hold `path` as it stands: a longer one would
    // be refused, or worse, cut to name another file. Each system has its
    // own limits (on Windows a path buffer of 260 characters with its
    // terminator; on Linux PATH_MAX bytes for the path and NAME_MAX for
    // each of its names). A file written there later may still fail for
    // other reasons.
    virtual bool PathFits(const WString& path) const = 0;

    // `path` as the user knows it on this system (for messages).
    virtual WString ShownPath(const WString& path) const { return path; }
};

}  // namespace platform
