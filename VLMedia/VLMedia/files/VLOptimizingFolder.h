#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// The optimiser's hidden folder (".vidlore-optimize-XXXXXX") beside a file
// being optimised, held by its descriptor from the moment it is made to its
// removal. Its name lies in the film's folder, where anyone who may write
// that folder (another user of a shared group folder) can rename it away and
// put anything at it: their own folder, a link to a folder of this user's,
// or one of this user's own folders renamed there. So the name is used only
// to make it and to tell the user where it is; everything written, read,
// moved or removed in it goes through the descriptor (`pathTo`), and the
// journal of temporaries records its inode, so that a later clean-up knows
// it from any folder put at its name. Not thread-safe; one per optimising.
class VLOptimizingFolder {
public:
    // Records a new folder beside the files in `parent` in the shared
    // journal (before it is made), makes it (0700) and holds it, once it is
    // the empty folder of this user's just made, which no one else may
    // write. None, with errno and `reason` where the journal refused,
    // another folder took its place (EEXIST), or its drive lets everyone
    // write it (EPERM).
    static std::unique_ptr<VLOptimizingFolder> make(const QString &parent, QString *reason);

    ~VLOptimizingFolder();
    VLOptimizingFolder(const VLOptimizingFolder &) = delete;
    VLOptimizingFolder &operator=(const VLOptimizingFolder &) = delete;

    // The name it was made at, for the journal and the user.
    QString path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // A path to `name` in this folder that reaches it through its
    // descriptor, whatever has the folder's name now.
    QString pathTo(const QString &name) const;

    // Removes every file in it, then the folder wherever it is named now,
    // and ends its journal entry. False (logged) where it stays.
    bool remove();

private:
    VLOptimizingFolder(QString path, int fd, uint64_t device, uint64_t inode);

    const QString m_path;
    const int m_fd;
    const uint64_t m_device;
    const uint64_t m_inode;
};
