/*
 * Wraps the default SQLite VFS so that every successful sync of a named file reads the whole file
 * back and keeps that content, under the file's name, in one global State. power_cut_copy later
 * writes those snapshots out, so unsynced writes are absent, as after a power cut. Writes and
 * syncs of files ending in "-wal" can be made to fail once each, and syncs of those files are
 * counted. The constructor resets the shared State and registers the wrapper as the default; the
 * destructor makes the wrapped VFS the default again.
 */
#include "power_cut_vfs.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Shared by every file of the VFS.
struct State {
    std::mutex lock;
    // Keys are the names SQLite passed to xOpen, so a lookup must use exactly the same path
    // string.
    std::map<std::string, std::string> synced; // file name -> content at its last sync
    int log_syncs = 0;
    bool fail_write = false;
    bool fail_sync = false;
};
State state;
// The default VFS found at construction; every call not handled here is forwarded to it.
sqlite3_vfs *real_vfs = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;

// SQLite allocates szOsFile bytes per open file: this struct, then the wrapped VFS's own file
// directly after it.
struct File {
    sqlite3_file base; // first, so that SQLite's pointer is ours
    sqlite3_file *real;
    // Owned here and deleted in file_close.
    std::string *name; // null for temporary files
};

// Only a name longer than the suffix counts: "/d/s.db-wal" is a log, a bare "-wal" is not.
bool is_log(const File *file) {
    return file->name && file->name->size() > 4 &&
           file->name->compare(file->name->size() - 4, 4, "-wal") == 0;
}

File *as_file(sqlite3_file *file) {
    return reinterpret_cast<File *>(file);
}

int file_close(sqlite3_file *file) {
    File *f = as_file(file);
    // The real file may never have been opened, and then there is nothing to close.
    int code = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->name;
    return code;
}

int file_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
    File *f = as_file(file);
    if (is_log(f)) {
        std::lock_guard<std::mutex> guard(state.lock);
        // Clearing the flag makes the failure hit one write only, so the next request is stored
        // normally.
        if (state.fail_write) {
            state.fail_write = false;
            return SQLITE_IOERR_WRITE;
        }
    }
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int file_sync(sqlite3_file *file, int flags) {
    File *f = as_file(file);
    // Holding the lock across the real sync and the read-back means power_cut_copy sees either the
    // previous snapshot or the new one, never a mix.
    std::lock_guard<std::mutex> guard(state.lock);
    if (is_log(f) && state.fail_sync) {
        state.fail_sync = false;
        return SQLITE_IOERR_FSYNC;
    }
    int code = f->real->pMethods->xSync(f->real, flags);
    // Temporary files have no name and keep no snapshot.
    if (code != SQLITE_OK || !f->name)
        return code;
    // Everything written so far is now what a power cut leaves.
    sqlite3_int64 size = 0;
    f->real->pMethods->xFileSize(f->real, &size);
    // A 4096-byte file becomes a 4096-byte string; if the read-back fails, the sync is reported
    // failed and the previous snapshot stays.
    std::string content(static_cast<std::size_t>(size), '\0');
    if (size > 0 &&
        f->real->pMethods->xRead(f->real, content.data(), static_cast<int>(size), 0) != SQLITE_OK)
        return SQLITE_IOERR_FSYNC;
    state.synced[*f->name] = std::move(content);
    // Counted only after a successful sync, and never for the main database file.
    if (is_log(f))
        ++state.log_syncs;
    return SQLITE_OK;
}

// The rest goes straight to the real file.
int file_read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset) {
    File *f = as_file(file);
    return f->real->pMethods->xRead(f->real, data, amount, offset);
}
int file_truncate(sqlite3_file *file, sqlite3_int64 size) {
    File *f = as_file(file);
    return f->real->pMethods->xTruncate(f->real, size);
}
int file_size(sqlite3_file *file, sqlite3_int64 *size) {
    File *f = as_file(file);
    return f->real->pMethods->xFileSize(f->real, size);
}
int file_lock(sqlite3_file *file, int level) {
    File *f = as_file(file);
    return f->real->pMethods->xLock(f->real, level);
}
int file_unlock(sqlite3_file *file, int level) {
    File *f = as_file(file);
    return f->real->pMethods->xUnlock(f->real, level);
}
int file_check_lock(sqlite3_file *file, int *locked) {
    File *f = as_file(file);
    return f->real->pMethods->xCheckReservedLock(f->real, locked);
}
int file_control(sqlite3_file *file, int op, void *arg) {
    File *f = as_file(file);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}
int file_sector_size(sqlite3_file *file) {
    File *f = as_file(file);
    return f->real->pMethods->xSectorSize(f->real);
}
int file_characteristics(sqlite3_file *file) {
    File *f = as_file(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}
int file_shm_map(sqlite3_file *file, int page, int size, int extend, void volatile **map) {
    File *f = as_file(file);
    return f->real->pMethods->xShmMap(f->real, page, size, extend, map);
}
int file_shm_lock(sqlite3_file *file, int offset, int n, int flags) {
    File *f = as_file(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}
void file_shm_barrier(sqlite3_file *file) {
    File *f = as_file(file);
    f->real->pMethods->xShmBarrier(f->real);
}
int file_shm_unmap(sqlite3_file *file, int delete_flag) {
    File *f = as_file(file);
    return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

int vfs_open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out_flags) {
    File *f = as_file(file);
    // Points at the space reserved after File by szOsFile.
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->name = nullptr;
    // Left null on failure so SQLite makes no close call on a file it never got.
    file->pMethods = nullptr;
    int code = real_vfs->xOpen(real_vfs, name, f->real, flags, out_flags);
    if (code != SQLITE_OK)
        return code;
    f->name = name ? new std::string(name) : nullptr;
    file->pMethods = &methods;
    return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs *, const char *name, int sync_directory) {
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // A deleted file drops its snapshot, so a later copy writes it empty rather than bringing
        // old content back.
        state.synced.erase(name);
    }
    return real_vfs->xDelete(real_vfs, name, sync_directory);
}

} // namespace

PowerCutVfs::PowerCutVfs() {
    // Its structure is copied whole, and only the name, file size, xOpen and xDelete are replaced.
    real_vfs = sqlite3_vfs_find(nullptr);
    if (!real_vfs || real_vfs->iVersion < 2)
        throw std::runtime_error("no default SQLite VFS to wrap");
    vfs = *real_vfs;
    vfs.zName = "power-cut";
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real_vfs->szOsFile;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    // Version 2 methods include the shared-memory calls that WAL mode uses; the two trailing
    // version 3 slots stay null.
    methods = sqlite3_io_methods{2,
                                 file_close,
                                 file_read,
                                 file_write,
                                 file_truncate,
                                 file_sync,
                                 file_size,
                                 file_lock,
                                 file_unlock,
                                 file_check_lock,
                                 file_control,
                                 file_sector_size,
                                 file_characteristics,
                                 file_shm_map,
                                 file_shm_lock,
                                 file_shm_barrier,
                                 file_shm_unmap,
                                 nullptr,
                                 nullptr};
    // Resets any counts and failure flags left from an earlier instance before registering this
    // one as the default.
    std::lock_guard<std::mutex> guard(state.lock);
    state.synced.clear();
    state.log_syncs = 0;
    state.fail_write = state.fail_sync = false;
    sqlite3_vfs_register(&vfs, 1);
}

PowerCutVfs::~PowerCutVfs() {
    sqlite3_vfs_unregister(&vfs);
    // Makes the wrapped VFS the default again.
    sqlite3_vfs_register(real_vfs, 1);
}

int PowerCutVfs::log_syncs() const {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.log_syncs;
}

void PowerCutVfs::fail_next(Failure failure) {
    std::lock_guard<std::mutex> guard(state.lock);
    (failure == Failure::write ? state.fail_write : state.fail_sync) = true;
}

void PowerCutVfs::power_cut_copy(const std::string &database, const std::string &copy) const {
    std::lock_guard<std::mutex> guard(state.lock);
    // For "/d/s.db" this writes the snapshots of "/d/s.db" and "/d/s.db-wal" to copy and copy-wal;
    // a file never synced is written empty.
    for (const char *suffix : {"", "-wal"}) {
        auto synced = state.synced.find(database + suffix);
        std::ofstream out(copy + suffix, std::ios::binary | std::ios::trunc);
        if (synced != state.synced.end())
            out << synced->second;
    }
}
