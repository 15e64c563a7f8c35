// How a card's presence is judged, given what the slot holds. The module has no command
// that leaves an active card as it was: a wake-up or SELECT makes it fall back, which would
// end an ISO/IEC 14443-4 session or a MIFARE authentication.
#pragma once

enum CardLayer {
    LAYER_NONE,    // the card is halted (or absent): it holds nothing of a session
    LAYER_MIFARE,  // selected, maybe authenticated: state the driver can rebuild
    LAYER_ISO4,    // in its ISO/IEC 14443-4 layer: state only the card knows
};

enum PresenceAction {
    PRESENCE_PROBE,         // wake, select and halt it again (nothing to disturb)
    PRESENCE_IDLE_CHECK,    // wake and select it, then restore its authentication
    PRESENCE_LAST_OUTCOME,  // judge by the last exchange: it is there unless that failed
};

enum { IDLE_CHECK_MS = 250 };  // a MIFARE session untouched this long is checked

// lost: the last exchange with the card failed, so its session is over anyway.
PresenceAction presence_action(CardLayer layer, bool lost, double idle_ms);
