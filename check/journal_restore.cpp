// The journal's entries put back before the battery: each card in the field gets its block
// back, the others are said, so that a run cut off loses nothing.
#include "check/block_journal.h"
#include "host/stop_signal.h"

static ByteList with_block(int block, const ByteList& content) {
    ByteList data = {(uint8_t)block};
    for (uint8_t b : content) data.push_back(b);
    return data;
}

// The entry's block of its card written back and read back: "" when it holds what it held,
// else what went wrong. reached is false when no wake-up reached the card.
static std::string put_back(CheckRun& run, const JournalEntry& entry, bool& reached) {
    std::string seen;
    reached = reach_card(run, entry.uid, seen) == CHECK_PASS;
    if (!reached) return seen;
    LinkAnswer auth = send(run, CMD_MF_AUTH, auth_data(entry.block, key_bytes(run), entry.uid));
    if (!succeeded(auth)) return outcome(CMD_MF_AUTH, auth) + " (is --key the card's key A?)";
    LinkAnswer write = send(run, CMD_MF_WRITE, with_block(entry.block, entry.held));
    if (!succeeded(write)) return outcome(CMD_MF_WRITE, write);
    LinkAnswer read = send(run, CMD_MF_READ, {(uint8_t)entry.block});
    if (!succeeded(read)) return outcome(CMD_MF_READ, read);
    if (read.data != entry.held) return "read back " + hex_bytes(read.data);
    return "";
}

static std::string card_block(const JournalEntry& entry) {
    return "block " + std::to_string(entry.block) + " of card " + hex_bytes(entry.uid);
}

static void say_elsewhere(const PendingEntry& pending, std::vector<std::string>& notes) {
    const JournalEntry& entry = pending.entry;
    notes.push_back("card " + hex_bytes(entry.uid) + " (not in the field) still holds the check's data in block " +
                    std::to_string(entry.block) + " (journal " + pending.path + "); it held " + hex_bytes(entry.held) +
                    "\n  to write it back with that card alone in the field: " + write_back_command(entry) +
                    "\n  or run vmr410 check with it in the field");
}

static void restore_entry(CheckRun& run, const PendingEntry& pending, std::vector<std::string>& notes) {
    const JournalEntry& entry = pending.entry;
    // Held: the block is being written, so no stop may come between.
    stop_signal_hold();
    if (stop_signal_noted() != 0) {
        stop_signal_let_go();
        notes.push_back("journal " + pending.path + ": " + card_block(entry) + " not put back: stopped; it held " +
                        hex_bytes(entry.held) + "\n  to write it back: " + write_back_command(entry));
        return;
    }
    bool reached = false;
    const std::string why = put_back(run, entry, reached);
    std::string error;
    if (why.empty() && journal_clear(pending.path, &error))
        notes.push_back("put back " + card_block(entry) + ", overwritten by a check that was cut off: " +
                        hex_bytes(entry.held));
    else if (why.empty())
        notes.push_back("put back " + card_block(entry) + " (" + hex_bytes(entry.held) +
                        "), but the journal keeps it: " + error);
    else if (!reached)
        say_elsewhere(pending, notes);
    else
        notes.push_back(card_block(entry) + " not put back from the journal (" + pending.path + "): " + why +
                        "; it held " + hex_bytes(entry.held) + "\n  to write it back: " + write_back_command(entry));
    stop_signal_let_go();
}

void restore_from_journal(ReaderLink& link, const CheckOptions& options, std::vector<std::string>& notes) {
    std::vector<PendingEntry> pending;
    std::string error;
    if (!journal_pending(&pending, &error) || pending.empty()) return;
    CheckReport scratch;  // the exchanges are in the transcript; the report is the battery's
    CheckRun run{&link, &options, &scratch, "journal", false, 0, {}, false, {}, -1, {}, 0, {}, {}, {}, 0, false, {}, {}};
    // Which cards are here, without halting any: reaching a card that is not in the field
    // would halt every other on the way, and the battery's first checks need them idle.
    bool surveyed = false;
    for (const PendingEntry& p : pending) {
        if (!p.readable) {
            notes.push_back("journal " + p.path + ": not an entry this version reads (" + p.why + "); left as it is");
            continue;
        }
        if (p.live) {  // a run that still works with its card (another module's check)
            // Said all the same: a process id used again (Windows reuses them soon) would
            // otherwise keep an entry from its card unseen.
            notes.push_back("journal " + p.path + ": " + card_block(p.entry) + " belongs to a run still going (process " +
                            std::to_string(p.entry.pid) + "); left to it");
            continue;
        }
        if (stop_signal_noted() != 0) {  // nothing goes out any more: the card cannot be looked for
            notes.push_back("journal " + p.path + ": " + card_block(p.entry) + " not looked for: stopped; it held " +
                            hex_bytes(p.entry.held) + "\n  to write it back: " + write_back_command(p.entry));
            continue;
        }
        std::string seen;
        if (!surveyed) survey_type_a(run, seen);
        surveyed = true;
        if (has_card(run.cards_a, p.entry.uid))
            restore_entry(run, p, notes);
        else
            say_elsewhere(p, notes);
    }
}
