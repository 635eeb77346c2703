// A hidden folder of numbered temporary files beside an output, for an output
// of several files: they are moved to their names all together or not at all,
// and the folder goes away with whatever it holds on any way out, a stop
// signal included.
#pragma once

#include "join/reason.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    // Creates the folder in `folder`, named after `name`. None when fine.
    Reason create(const std::string& folder, const std::string& name);
    // Creates file `number` (from 1, in order) for writing; null with `error` set on failure.
    std::FILE* open(uint64_t number, Reason& error);
    // Files 1 to targets.size(), flushed to disk, replace what is at their
    // targets, all of them or, when one cannot, none: the targets replaced so far get their
    // old files back. A target that is a file keeps its permission bits.
    // Takes the lock first and keeps it.
    Reason commit(const std::vector<std::string>& targets);
    // Waits until no other process holds the lock of the folder the files go
    // to, then holds it: one run at a time puts files there. Kept until
    // unlock() or the end of this object.
    void lock();
    void unlock();

    std::string path(uint64_t number) const;

private:
    std::string backup(uint64_t number) const;
    // Files 1 to `count` flushed to disk, waiting on the disk once for all.
    Reason syncFiles(uint64_t count) const;
    Reason prepare(const std::vector<std::string>& targets, std::vector<bool>& existed);
    void remove();

    std::string m_path;
    std::string m_parent;
    int m_slot = -1; // its place in the signal registry
    int m_lock = -1; // the parent folder, opened to lock it
    uint64_t m_files = 0;
};

} // namespace quorvel
