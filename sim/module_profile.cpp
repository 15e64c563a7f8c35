#include "sim/module_profile.h"

const ModuleProfileInfo MODULE_PROFILES[MODULE_PROFILE_COUNT] = {
    {"lax", "every card answers REQA and WUPA as if it were IDLE; cards that lose a SELECT stay READY"},
    {"retry", "a REQA or WUPA no card answers is sent once more (also in REQ_SEL_AUTH_READ)"},
    {"stay-ready", "Type A cards that lose a SELECT stay READY until a frame not meant for them"},
};

int module_profile_by_name(const std::string& name) {
    for (int i = 0; i < MODULE_PROFILE_COUNT; ++i)
        if (name == MODULE_PROFILES[i].name) return i;
    return -1;
}

std::string module_profile_names() {
    std::string names;
    for (const ModuleProfileInfo& profile : MODULE_PROFILES) names += (names.empty() ? "" : ", ") + std::string(profile.name);
    return names;
}
