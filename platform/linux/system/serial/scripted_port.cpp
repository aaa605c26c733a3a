// A port that exists only inside the process: one record, opened as often as
// asked, that lives as long as its script is set.

#include "platform/linux/system/serial/scripted_port.h"

#include <string>

#include "platform/linux/system/test_hooks.h"

namespace {

struct ScriptedPort {
    PortObject object;  // first, so that the object's address is the port's
    bool present;
    std::string name;
    dfut_platform::PortScript script;
    DCB dcb;
};

ScriptedPort scripted_port{};

const dfut_platform::PortScript& script_of(PortObject& object) {
    return reinterpret_cast<ScriptedPort&>(object).script;
}

BOOL read_scripted(PortObject& object, uint8_t* buffer, DWORD to_read, DWORD& read) {
    const dfut_platform::PortScript& script = script_of(object);
    const DWORD count = script.read ? script.read(script.context, buffer, to_read) : 0;
    // A script that claims more than it was asked for still cannot overrun the caller.
    read = count < to_read ? count : to_read;
    return TRUE;
}

BOOL write_scripted(PortObject& object, const uint8_t* data, DWORD to_write, DWORD& written) {
    const dfut_platform::PortScript& script = script_of(object);
    if (script.write) {
        script.write(script.context, data, to_write);
    }
    written = to_write;
    return TRUE;
}

BOOL get_scripted_settings(PortObject& object, DCB& dcb) {
    dcb = reinterpret_cast<ScriptedPort&>(object).dcb;
    return TRUE;
}

BOOL set_scripted_settings(PortObject& object, const DCB& dcb) {
    reinterpret_cast<ScriptedPort&>(object).dcb = dcb;
    return TRUE;
}

BOOL purge_scripted(PortObject& object, DWORD flags) {
    const dfut_platform::PortScript& script = script_of(object);
    if (script.purge) {
        script.purge(script.context, flags);
    }
    return TRUE;
}

BOOL succeed(PortObject&) {
    return TRUE;
}

constexpr PortOperations SCRIPTED_OPERATIONS = {
    read_scripted, write_scripted, get_scripted_settings, set_scripted_settings, purge_scripted, succeed, succeed,
};

}  // namespace

void dfut_platform::set_port_script(const char* name, const PortScript* script) {
    if (name == nullptr || script == nullptr) {
        scripted_port = ScriptedPort{};
        return;
    }
    scripted_port = ScriptedPort{PortObject{&SCRIPTED_OPERATIONS, COMMTIMEOUTS{}}, true, name, *script, DCB{}};
}

PortObject* open_scripted_port(const char* name) {
    if (!scripted_port.present || scripted_port.name != name) {
        return nullptr;
    }
    return &scripted_port.object;
}
