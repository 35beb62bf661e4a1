// A scripted stand-in for the chip maker's flashing tool, for tests. The tests put it first on PATH
// under the name "esptool". It prints what the real tool prints for flash_id, erase_flash and
// write_flash (chip lines, progress lines ended by a bare CR, a final summary) and is steered by
// environment variables:
//
//   FAKE_ESPTOOL_LOG        append one line per run: the process id, then every argument, tab-separated
//   FAKE_ESPTOOL_CHIP       the chip of the "Chip is" line (default ESP32-S3); "-" prints no chip lines
//   FAKE_ESPTOOL_DETECTING  the chip of the "Detecting chip type..." line (default: FAKE_ESPTOOL_CHIP)
//   FAKE_ESPTOOL_FAIL       OPERATION=CODE[,...]: that operation ends with that exit code after its
//                           output; "*" stands for every operation
//   FAKE_ESPTOOL_HANG       OPERATION: that operation stops and waits for ever after its connection
//                           lines (write_flash: after its first progress line)
//   FAKE_ESPTOOL_BUSY       non-empty: the port is reported busy, exit code 2
//   FAKE_ESPTOOL_STEPS      number of progress lines of erase and write (default 4)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string env(const char* name, const std::string& fallback = {})
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

void out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void log_run(int argc, char** argv)
{
    const std::string path = env("FAKE_ESPTOOL_LOG");
    if (path.empty()) {
        return;
    }
    std::string line = std::to_string(getpid());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

// The exit code FAKE_ESPTOOL_FAIL gives the operation, 0 when none.
int failure_code(const std::string& operation)
{
    const std::string failures = env("FAKE_ESPTOOL_FAIL");
    size_t start = 0;
    while (start < failures.size()) {
        size_t end = failures.find(',', start);
        if (end == std::string::npos) {
            end = failures.size();
        }
        const std::string item = failures.substr(start, end - start);
        const size_t equals = item.find('=');
        if (equals != std::string::npos) {
            const std::string name = item.substr(0, equals);
            if (name == operation || name == "*") {
                return std::atoi(item.c_str() + equals + 1);
            }
        }
        start = end + 1;
    }
    return 0;
}

void hang_if_asked(const std::string& operation)
{
    if (env("FAKE_ESPTOOL_HANG") == operation) {
        for (;;) {
            pause(); // until a signal ends the process
        }
    }
}

void connect_lines(const std::string& port, const std::string& baud)
{
    const std::string chip = env("FAKE_ESPTOOL_CHIP", "ESP32-S3");
    const std::string detecting = env("FAKE_ESPTOOL_DETECTING", chip);
    out("esptool.py v4.7.0\nSerial port " + port + "\nConnecting....");
    out("\n");
    if (chip != "-") {
        out("Detecting chip type... " + detecting + "\n");
        out("Chip is " + chip + " (QFN56) (revision v0.2)\n");
        out("Features: WiFi, BLE\nCrystal is 40MHz\nMAC: f4:12:fa:00:00:01\n");
    }
    out("Uploading stub...\nRunning stub...\nStub running...\n");
    out("Changing baud rate to " + baud + "\nChanged.\n");
}

int steps()
{
    const int value = std::atoi(env("FAKE_ESPTOOL_STEPS", "4").c_str());
    return value > 0 ? value : 1;
}

int finish(const std::string& operation)
{
    out("Hard resetting via RTS pin...\n");
    return failure_code(operation);
}

int write_flash(const std::vector<std::string>& rest)
{
    // write_flash -z ADDRESS FILE
    if (rest.size() != 3 || rest[0] != "-z") {
        out("esptool write_flash: error: the following arguments are required: <address> <filename>\n");
        return 2;
    }
    const std::string& address = rest[1];
    const std::string& path = rest[2];
    struct stat info
    {};
    if (stat(path.c_str(), &info) != 0) {
        out("esptool write_flash: error: argument <address> <filename>: [Errno 2] No such file or directory: "
            "'" +
            path + "'\n");
        return 2;
    }
    const long long size = static_cast<long long>(info.st_size);
    const long long compressed = size * 2 / 3;
    out("Configuring flash size...\n");
    out("Compressed " + std::to_string(size) + " bytes to " + std::to_string(compressed) + "...\n");
    const int count = steps();
    for (int i = 0; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Writing at 0x%08llx... (%d %%)\r",
                      std::strtoll(address.c_str(), nullptr, 0) + size * i / count, (i + 1) * 100 / count);
        out(line);
        if (i == 0) {
            hang_if_asked("write_flash");
        }
    }
    out("\nWrote " + std::to_string(size) + " bytes (" + std::to_string(compressed) + " compressed) at " +
        address + " in 1.2 seconds (effective 1024.0 kbit/s)...\nHash of data verified.\n\nLeaving...\n");
    return finish("write_flash");
}

} // namespace

int main(int argc, char** argv)
{
    log_run(argc, argv);
    std::string port;
    std::string baud = "115200";
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else if (argument == "--baud" && i + 1 < argc) {
            baud = argv[++i];
        } else {
            rest.push_back(argument);
        }
    }
    if (rest.empty()) {
        out("usage: esptool [-h] [--port PORT] [--baud BAUD] {flash_id,erase_flash,write_flash} ...\n");
        return 2;
    }
    const std::string operation = rest.front();
    rest.erase(rest.begin());
    if (!env("FAKE_ESPTOOL_BUSY").empty()) {
        out("esptool.py v4.7.0\nSerial port " + port + "\n");
        out("A fatal error occurred: Could not open " + port +
            ", the port is busy or doesn't exist.\n([Errno 16] could not open port " + port +
            ": [Errno 16] Device or resource busy: '" + port + "')\n");
        return 2;
    }
    connect_lines(port, baud);
    if (operation != "write_flash") {
        hang_if_asked(operation); // a write hangs after its first progress line instead
    }
    if (operation == "flash_id") {
        out("Manufacturer: 20\nDevice: 4017\nDetected flash size: 8MB\n");
        return finish(operation);
    }
    if (operation == "erase_flash") {
        out("Erasing flash (this may take a while)...\n");
        const int count = steps();
        for (int i = 0; i < count; ++i) {
            out("Erasing... (" + std::to_string((i + 1) * 100 / count) + " %)\r");
        }
        out("\nChip erase completed successfully in 2.1s\n");
        return finish(operation);
    }
    if (operation == "write_flash") {
        return write_flash(rest);
    }
    out("esptool: error: argument operation: invalid choice: '" + operation + "'\n");
    return 2;
}
