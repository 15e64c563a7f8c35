// How the module and its cards take requests. Real Type A cards follow ISO/IEC 14443-3
// (the default); a profile gives the simulator the ways of another sound module, so a
// module check can be shown to judge every one of them right.
#pragma once

#include <cstdint>
#include <string>

#include "sim/named_table.h"

enum ModuleProfile {
    MODULE_LAX,         // every card answers a request as if it were IDLE, and cards that
                        // lose a SELECT stay READY: the simulator before the real rules
    MODULE_RETRY,       // a request no card answers is sent once more
    MODULE_STAY_READY,  // every Type A card that loses a SELECT stays READY until a frame
                        // not meant for it (whatever the deck says)
    MODULE_SELECTED_ONLY,  // the frames for the selected card (HLTA, RATS, MIFARE commands)
                           // go out only while one is: with none, READY cards never hear them
    MODULE_PROFILE_COUNT
};

// Each profile's name, as given to --module, and its rules.
extern const NamedEntry MODULE_PROFILES[MODULE_PROFILE_COUNT];

// The profile of that name, or -1.
inline int module_profile_by_name(const std::string& name) {
    return index_by_name(MODULE_PROFILES, MODULE_PROFILE_COUNT, name);
}
// Every name, ", " between them.
inline std::string module_profile_names() { return names_of(MODULE_PROFILES, MODULE_PROFILE_COUNT); }

struct ModuleRules {
    uint32_t profiles = 0;  // bit n: profile n; none: the cards follow ISO/IEC 14443-3
};

inline bool has_profile(const ModuleRules& rules, ModuleProfile profile) { return (rules.profiles >> profile) & 1u; }
inline void add_profile(ModuleRules& rules, ModuleProfile profile) { rules.profiles |= 1u << profile; }
