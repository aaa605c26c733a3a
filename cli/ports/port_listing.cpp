/*
 * Prints the --list survey of serial ports, either as one JSON object per line or as a text table.
 * Each surveyed port becomes a row of eight cells matching HEADINGS. print_table sizes columns
 * from the ports' cells alone and drops any column no port fills. A fault in the port folder is
 * checked first and returned as an error before anything is written.
 */
#include "cli/ports/port_listing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/ports/open_failure_text.h"
#include "cli/output/json_text.h"
#include "platform/port_survey.h"

namespace {

using Row = std::vector<std::string>;

const Row HEADINGS = {"PORT", "DEVICE", "STATE", "DRIVER", "USB ID", "SERIAL", "ADAPTER", "BY-ID"};
constexpr size_t COLUMN_GAP = 2;

// Fixed words with underscores for JSON; state_text below gives the spaced words, plus the group,
// for the table.
const char* state_word(PortState state) {
    switch (state) {
    case PortState::OK:
        return "ok";
    case PortState::IN_USE:
        return "in_use";
    case PortState::NO_PERMISSION:
        return "no_permission";
    case PortState::PRESENT:
        return "present";
    }
    return "";
}

// {"port", "device", "state", "group", "driver", "by_id", "usb": {"vendor_id",
// "product_id", "serial_number", "manufacturer", "product"} or null}. The
// fields are a promise, as --json's for a run are.
std::string json_line(const SurveyedPort& port) {
    Json json;
    json["port"] = port.name;
    json["device"] = port.device_path;
    json["state"] = state_word(port.state);
    json["group"] = port.state == PortState::NO_PERMISSION ? Json(port.permission.group) : Json(nullptr);
    json["driver"] = port.driver;
    json["by_id"] = port.by_id;
    json["usb"] = port.usb ? Json{{"vendor_id", port.usb->vendor_id},
                                  {"product_id", port.usb->product_id},
                                  {"serial_number", port.usb->serial_number},
                                  {"manufacturer", port.usb->manufacturer},
                                  {"product", port.usb->product}}
                           : Json(nullptr);
    return json_text(json);
}

std::string state_text(const SurveyedPort& port) {
    switch (port.state) {
    case PortState::OK:
        return "ok";
    case PortState::IN_USE:
        return "in use";
    case PortState::NO_PERMISSION:
        return "no permission (group " + port.permission.group + ")";
    case PortState::PRESENT:
        return "present";
    }
    return "";
}

// "FTDI FT232R USB UART": the manufacturer, and the product where it does not
// already name it.
std::string adapter_text(const UsbAdapter& usb) {
    // Example: with manufacturer "FTDI" and product "FT232R USB UART", the product lacks the
    // maker, so both are joined. A product "FTDI FT232R" already holds it and stands alone, and an
    // empty product leaves the manufacturer.
    if (usb.product.empty() || usb.product.find(usb.manufacturer) != std::string::npos) {
        return usb.product.empty() ? usb.manufacturer : usb.product;
    }
    return usb.manufacturer.empty() ? usb.product : usb.manufacturer + " " + usb.product;
}

Row row_of(const SurveyedPort& port) {
    // Cells 4 to 6 (USB ID, SERIAL, ADAPTER) stay empty unless the port has a USB adapter.
    Row row = {port.name, port.device_path, state_text(port), port.driver, "", "", "", port.by_id};
    if (port.usb) {
        row[4] = port.usb->vendor_id + ":" + port.usb->product_id;
        row[5] = port.usb->serial_number;
        row[6] = adapter_text(*port.usb);
    }
    return row;
}

// Left-aligned columns under their headings, leaving out a column that no
// port has anything for; a row ends at its last cell with text.
void print_table(CheckedOutput& out, const std::vector<Row>& ports) {
    std::vector<size_t> widths(HEADINGS.size(), 0);
    for (const Row& row : ports) {
        for (size_t column = 0; column < row.size(); ++column) {
            // Widths come from port cells only, so a column that only its heading fills stays at 0
            // and is left out, heading included.
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::vector<Row> rows = {HEADINGS};
    rows.insert(rows.end(), ports.begin(), ports.end());
    for (const Row& row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            if (widths[column] == 0) {
                continue;
            }
            // A kept column is at least as wide as its heading; for example, a 12-character device
            // under DEVICE (6) gets 12 plus the 2-space gap.
            const size_t width = std::max(widths[column], HEADINGS[column].size());
            line += row[column] + std::string(width - row[column].size() + COLUMN_GAP, ' ');
        }
        // Cuts the trailing padding, so a row whose last cells are empty ends at its last text.
        line.erase(line.find_last_not_of(' ') + 1);
        write_checked(out, line + "\n");
    }
}

}  // namespace

bool print_port_list(CheckedOutput& out, std::FILE* errors, bool json, std::string& error) {
    if (const std::optional<PortFolderFault> fault = port_folder_fault()) {
        error = describe_port_folder_fault(*fault);
        return false;
    }
    const std::vector<SurveyedPort> ports = survey_ports();
    // JSON output with no ports writes nothing and still returns success.
    if (json) {
        for (const SurveyedPort& port : ports) {
            write_checked(out, json_line(port) + "\n");
        }
        return true;
    }
    if (ports.empty()) {
        // The empty-list note goes to errors, so standard output holds only the table.
        std::fputs("no serial ports found\n", errors);
        return true;
    }
    std::vector<Row> rows;
    for (const SurveyedPort& port : ports) {
        rows.push_back(row_of(port));
    }
    print_table(out, rows);
    return true;
}
