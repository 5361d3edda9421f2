#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

// What this user's program keeps in the application's state folder to tell
// its own write-back records from anything anyone else left beside a film:
// a secret key of its own that seals each record (HMAC-SHA-256), and the
// record of what the user was told about hidden folders it leaves alone that
// are not the user's film, so that each is told once and not at every
// launch. The key is 32 random bytes in "write-back.key": made once, when
// the first record is sealed, mode 0600, O_EXCL, and used only where it is a
// regular file of this user that no one else can read or write (opened
// without following a link, the descriptor checked); its mode widened (a
// restore, a sync that drops modes), it proves nothing (anyone could have
// read it meanwhile) until the user closes it again, as told.
// What was told goes in "told-folders" beside it. The framework never looks
// for the state folder: the application hands it over (inFolder). Any
// thread; no lock is held across a call on the state folder's drive, so that
// a drive that stops answering holds only what needs the key or the file
// asked then.
class VLWriteBackTrust {
public:
    // The trust kept in `folder`. Its key is read when first needed, and
    // made there when a record is first sealed; where it cannot be used
    // (its file is a link, another user's, open to others, of another size)
    // it is left as it is, the error logged, and nothing is sealed or proven.
    static std::shared_ptr<VLWriteBackTrust> inFolder(const QString &folder);

    // A trust with `key` (none: it seals nothing) remembering what was told
    // in the file `toldRecord` ("": told every time).
    VLWriteBackTrust(QByteArray key, QString toldRecord);

    // Whether records can be sealed: the key is there, or was made now.
    // False with why in `error`.
    bool canSeal(QString *error = nullptr);
    // The seal of `data`; empty without a key.
    QByteArray seal(const QByteArray &data);
    // Whether `seal` is this key's seal of `data` (compared in constant
    // time); never where there is no key.
    bool proves(const QByteArray &data, const QByteArray &seal);

    // Whether the key can prove records now: usable; missing (never made,
    // deleted, or a state folder put back from before it was made: what it
    // sealed is never proven again); or there but unusable (a link, another
    // user's, another size, open to others, unreadable: what it sealed is
    // proven once it can be used again).
    enum class KeyStanding { Usable, Missing, Unusable };
    // With why it is not usable in `why`.
    KeyStanding keyStanding(QString *why = nullptr);

    // Whether `what` (a folder's identity and what was said of it) is told
    // for the first time: it is remembered from now on. True where the
    // record cannot be read or written (told again rather than never).
    bool firstTelling(const QString &what);

    static QString keyFileName();
    static QString toldRecordName();

private:
    // The key, read (and with `make` made) on first use; empty with
    // `error` where it cannot be used, `missing` telling whether there is
    // no key at all.
    QByteArray key(bool make, QString *error, bool *missing = nullptr);

    // The state folder the key is read from, "" for a key given.
    QString m_folder;
    const QString m_toldRecord;
    // Guards only the key once read: never held while the drive is asked.
    std::mutex m_mutex;
    QByteArray m_key;
};
