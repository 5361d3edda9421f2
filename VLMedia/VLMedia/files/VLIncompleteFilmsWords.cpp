/*
 * Turns the recorded reason for an interrupted write-back into one English sentence for the user,
 * and supplies a second, fixed text for drives that renumber their files. Both functions build
 * their text from their argument or from constants alone: they read no disk, keep no state and can
 * be called in any order. The wording carries the degree of certainty, so "is incomplete" and "may
 * be incomplete" are not interchangeable.
 */
#include "VLIncompleteFilmsWords.h"

#include <VLMedia/VLMedia.h>

// Only `film.path` and `film.reason` are read. With the path /films/a.mkv and Reason::CopyMissing,
// the result starts "/films/a.mkv may be incomplete:" and goes on to say that the copy is not
// there whole.
QString VLIncompleteFilmsWords::why(const VLIncompleteFilms::Film &film)
{
    const QString &path = film.path;
    // There is no default label: a value that matches no case drops to the general sentence after
    // the switch, so the caller gets a text that names the film whatever the record held.
    switch (film.reason) {
    case VLIncompleteFilms::Reason::Unknown:
    // These two say nothing more exact than that the write-back was cut short, so they leave the
    // switch for the general sentence at the end.
    case VLIncompleteFilms::Reason::WriteBackBegun:
        break;
    case VLIncompleteFilms::Reason::Unrecognized:
        return vlFormat("%@ may be incomplete: Vidlore's record of it says that writing its optimized copy back into it "
                        "was interrupted, for a reason this version of Vidlore does not know.",
                        path);
    // Stated as a fact, without "may", as is WrittenByAnother; the other sentences leave open
    // whether the film is damaged.
    case VLIncompleteFilms::Reason::Incomplete:
        return vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted and cannot be finished.",
                        path);
    case VLIncompleteFilms::Reason::MaybeIncomplete:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted and is not "
                        "finished, and nothing proves to Vidlore that it may finish it.",
                        path);
    // The path stands inside this sentence instead of opening it, because the file that was being
    // written is no longer at that name.
    case VLIncompleteFilms::Reason::Gone:
        return vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: the file "
                        "being written left its place, and wherever it went it may be incomplete.",
                        path);
    case VLIncompleteFilms::Reason::OtherMachine:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the record of "
                        "that write-back names another machine id than this computer's, so Vidlore writes nothing into "
                        "it from here.",
                        path);
    case VLIncompleteFilms::Reason::CopyChanged:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy it "
                        "was written from changed since, so nothing is written into it.",
                        path);
    case VLIncompleteFilms::Reason::CopyMissing:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy it "
                        "was written from is not there whole.",
                        path);
    case VLIncompleteFilms::Reason::FolderMissing:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and its hidden "
                        "folder, which held the whole optimized copy, is not there any more (removed, or renamed away).",
                        path);
    case VLIncompleteFilms::Reason::FolderNotTrusted:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the hidden "
                        "folder at the place of its own is not one this user's Vidlore trusts, so nothing is written "
                        "into it.",
                        path);
    case VLIncompleteFilms::Reason::KeyUnusable:
        return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and it is finished "
                        "only once the key that proves Vidlore's own write-backs can be used again.",
                        path);
    case VLIncompleteFilms::Reason::WrittenByAnother:
        return vlFormat("%@ is incomplete: another program wrote into it while its optimized copy was written back into it.",
                        path);
    }
    return vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted.", path);
}

// Takes no film and names none: "Its" refers back to a film, so this text makes sense only after a
// sentence that has named one, such as a result of why().
QString VLIncompleteFilmsWords::numbersChange()
{
    return vlFormat("Its drive numbers its files anew each time it is mounted, so Vidlore cannot tell whether the file "
                    "at its name is still the one that was being written, nor find its other names: it is told at every "
                    "launch until the file at its name holds its whole optimized copy.");
}
