// The real-DOS harness: a FreeDOS boot floppy with a batch of commands, QEMU or Bochs, and the
// outcomes read back from the serial log and the scratch disk; the same commands through the
// host DOS.
#include "tests/support/real_dos.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "tests/support/mkfs_volume.h"

namespace real_dos {

namespace {

namespace fs = std::filesystem;

// The batch's lines on the serial port: one before each command, one with its exit code, one at
// the end. No tool prints them.
const std::string MARK = "#@# ";

// The line that ends the batch's log, written once every write has reached the disks.
const std::string END_LINE = MARK + "END\r\n";

// QEXIT.COM: INT 21h AH=0Dh writes DOS's buffers out, AH=09h writes the end line to the
// console (the serial port), then port 0xF4 ends QEMU with status 2 * 0x20 + 1; AH=4Ch follows
// for a machine without the port.
//   B4 0D      mov ah,0Dh        CD 21   int 21h
//   B4 09      mov ah,09h        BA 14 01  mov dx,0114h   CD 21   int 21h
//   B0 20      mov al,20h        E6 F4   out 0F4h,al
//   B8 00 4C   mov ax,4C00h      CD 21   int 21h
//   0114h: the end line, then $
const std::string QEXIT_COM =
    std::string("\xB4\x0D\xCD\x21\xB4\x09\xBA\x14\x01\xCD\x21\xB0\x20\xE6\xF4\xB8\x00\x4C\xCD\x21", 20) +
    END_LINE + "$";
constexpr int QEXIT_STATUS = 2 * 0x20 + 1;

// A fixed volume id for every image the harness formats, so that two runs make the same bytes.
const std::string VOLUME_ID = "4C4E0D05";

// Where the one partition of a disk the harness makes starts.
constexpr uint32_t PARTITION_START = 63;

// The scratch disk, about 20 MB: room for every standard output of a boot.
constexpr uint32_t SCRATCH_SECTORS = 40000;

// The BIOS's geometry of a hard disk: a cylinder is 16 heads of 63 sectors.
constexpr uint32_t CYLINDER_SECTORS = 16 * 63;

uint32_t whole_cylinders(uint32_t sectors) {
    return (sectors + CYLINDER_SECTORS - 1) / CYLINDER_SECTORS * CYLINDER_SECTORS;
}

// Debian's BIOS images for Bochs (packages bochsbios and vgabios): the legacy one runs on a 386.
const std::string BOCHS_BIOS = "/usr/share/bochs/BIOS-bochs-legacy";
const std::string BOCHS_VGA_BIOS = "/usr/share/vgabios/vgabios.bin";

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void must(const run::Result& r, const std::string& what) {
    if (r.exit_code != 0) throw std::runtime_error(what + " failed: " + run::describe(r));
}

// mtools's name for the volume of an image.
std::string mtools_image(const Image& image) {
    return image.offset == 0 ? image.path : image.path + "@@" + std::to_string(image.offset);
}

const run::Env MTOOLS_ENV = {{"MTOOLS_SKIP_CHECK", "1"}, {"SOURCE_DATE_EPOCH", "315532800"}};

void mcopy_in(const std::string& image, const std::string& file, const std::string& name) {
    must(run::run_program({"mcopy", "-o", "-i", image, file, "::" + name}, MTOOLS_ENV),
         "mcopy " + name);
}

// The DOS program of a tool in the programs folder, .EXE or .COM; empty when there is none.
std::string program_file(const Setup& setup, const std::string& tool) {
    for (const char* ext : {".EXE", ".COM"}) {
        const std::string name = upper(tool) + ext;
        if (fs::exists(setup.programs_dir + "/" + name)) return name;
    }
    return "";
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The drive letter of a cwd such as "B:\SUB", and whether it is a root.
char drive_of(const std::string& cwd) { return upper(cwd.substr(0, 1))[0]; }
bool is_root(const std::string& cwd) { return cwd.size() <= 3; }

// The argument as typed: in double quotes when it holds a blank, which the program's start-up
// takes away again.
std::string typed_argument(const std::string& arg) {
    if (arg.find_first_of("<>|%\"") != std::string::npos)
        throw std::invalid_argument("a DOS command line cannot carry the argument " + run::escaped(arg));
    return arg.find_first_of(" \t") == std::string::npos ? arg : "\"" + arg + "\"";
}

// The lines of the batch for command number n: its marker, the move to its current directory,
// the command with its output to the scratch disk, the exit code, and the move back.
std::vector<std::string> command_lines(const Setup& setup, const Command& c, size_t n, char scratch) {
    const std::string id = std::to_string(n);
    std::vector<std::string> lines = {"ECHO " + MARK + id + " GO"};
    if (drive_of(c.cwd) != 'A') lines.push_back(c.cwd.substr(0, 2));
    if (!is_root(c.cwd)) lines.push_back("CD " + c.cwd.substr(2));
    std::string line = "A:\\" + program_file(setup, c.tool);
    for (const std::string& arg : c.args) line += " " + typed_argument(arg);
    lines.push_back(line + " >" + scratch + ":\\O" + id + ".TXT");
    // IF ERRORLEVEL n is true for every exit code from n up.
    lines.push_back("IF NOT ERRORLEVEL 1 ECHO " + MARK + id + " RC 0");
    lines.push_back("IF ERRORLEVEL 1 IF NOT ERRORLEVEL 2 ECHO " + MARK + id + " RC 1");
    lines.push_back("IF ERRORLEVEL 2 IF NOT ERRORLEVEL 3 ECHO " + MARK + id + " RC 2");
    lines.push_back("IF ERRORLEVEL 3 ECHO " + MARK + id + " RC 3");
    if (c.stop_on_failure) lines.push_back("IF ERRORLEVEL 1 GOTO END");
    if (!is_root(c.cwd)) lines.push_back("CD \\");
    if (drive_of(c.cwd) != 'A') lines.push_back("A:");
    return lines;
}

std::string batch(const Setup& setup, const std::vector<Command>& commands, char scratch) {
    // CTTY AUX puts the console, and with it every program's standard error, on the serial port.
    std::vector<std::string> lines = {"@ECHO OFF", "CTTY AUX"};
    lines.insert(lines.end(), setup.autoexec_lines.begin(), setup.autoexec_lines.end());
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::vector<std::string> more = command_lines(setup, commands[i], i + 1, scratch);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.push_back(":END");
    lines.push_back("A:\\QEXIT.COM");
    return crlf(lines);
}

void write_text(const std::string& path, const std::string& text) {
    fat::write_file(path, fat::Bytes(text.begin(), text.end()));
}

std::string read_text(const std::string& path) {
    const fat::Bytes b = fat::read_file(path);
    return std::string(b.begin(), b.end());
}

// Bytes 0-2 (the jump) and 62-511 (the loader) of the FreeDOS boot sector over a new floppy's
// own, whose parameter block (bytes 11-61) stays.
void put_boot_loader(const Setup& setup, const std::string& floppy) {
    const fat::Bytes loader = fat::read_file(setup.freedos_dir + "/boot-1440.bin");
    if (loader.size() != 512) throw std::runtime_error("boot-1440.bin is not one sector");
    fat::Bytes disk = fat::read_file(floppy);
    std::copy(loader.begin(), loader.begin() + 3, disk.begin());
    std::copy(loader.begin() + 62, loader.end(), disk.begin() + 62);
    fat::write_file(floppy, disk);
}

// Serial log of the batch: the text between a command's GO line and its RC line is its
// standard error.
struct LogReader {
    const std::string& log;
    size_t at = 0;

    bool next(size_t n, Outcome* o) {
        const std::string go = MARK + std::to_string(n) + " GO\r\n";
        const std::string rc = MARK + std::to_string(n) + " RC ";
        const size_t start = log.find(go, at);
        if (start == std::string::npos) return false;
        const size_t end = log.find(rc, start + go.size());
        if (end == std::string::npos || end + rc.size() >= log.size()) return false;
        o->err = log.substr(start + go.size(), end - start - go.size());
        o->exit_code = log[end + rc.size()] - '0';
        at = end + rc.size();
        return true;
    }
};

std::vector<std::string> qemu_command(const Setup& setup, const Drives& drives) {
    const std::string work = setup.work_dir;
    std::vector<std::string> argv = {
        "qemu-system-i386", "-machine", "pc,accel=tcg", "-cpu", "486", "-m", "4",
        "-display", "none", "-no-reboot", "-nodefaults", "-vga", "std",
        "-drive", "if=floppy,index=0,format=raw,file=" + work + "/a.img"};
    if (!drives.floppy.empty())
        argv.insert(argv.end(), {"-drive", "if=floppy,index=1,format=raw,file=" + drives.floppy});
    else if (drives.empty_floppy_drive)
        argv.insert(argv.end(), {"-drive", "if=floppy,index=1"});
    // The disks are virtio block devices, which the BIOS numbers in the order of their PCI
    // slots. On emulated IDE disks some boots, more of them under load, stalled until the BIOS
    // gave up waiting for the drive after 32 seconds ("Timeout at await_ide"); on virtio none.
    for (size_t i = 0; i <= drives.disks.size(); ++i) {
        const std::string file = i < drives.disks.size() ? drives.disks[i] : work + "/scratch.img";
        const std::string id = "disk" + std::to_string(i);
        argv.insert(argv.end(), {"-drive", "if=none,id=" + id + ",format=raw,file=" + file, "-device",
                                 "virtio-blk-pci,drive=" + id + ",addr=" + std::to_string(5 + i)});
    }
    argv.insert(argv.end(), {"-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                             "-serial", "file:" + work + "/serial.log"});
    return argv;
}

// Bochs's names of the floppy types, by the image's size.
std::string bochs_floppy_type(const std::string& image) {
    switch (fs::file_size(image) / 1024) {
        case 360: return "360k";
        case 720: return "720k";
        case 1440: return "1_44";
        case 2880: return "2_88";
        default: throw std::invalid_argument(image + " is no floppy of 360, 720, 1440 or 2880 KiB");
    }
}

// The disk's line of a bochsrc: a flat image of whole cylinders in the BIOS's geometry.
std::string bochs_disk(const std::string& position, const std::string& image) {
    const uintmax_t sectors = fs::file_size(image) / 512;
    if (sectors % CYLINDER_SECTORS != 0)
        throw std::invalid_argument(image + " is not whole cylinders of 16 heads and 63 sectors");
    return position + ": type=disk, path=" + image + ", mode=flat, cylinders=" +
           std::to_string(sectors / CYLINDER_SECTORS) + ", heads=16, spt=63, translation=none";
}

// The PC of a Bochs run: 4 MiB, as QEMU's; its clock runs on the instructions, not the host's
// time, from 1980-01-01; the disks on the two IDE channels, 80h first; COM1 into the log. The
// CPU's reports of the guest's own faults are left out: a guest that loops on one would fill
// the disk with them.
std::string bochsrc(const Setup& setup, const Drives& drives) {
    const std::string work = setup.work_dir;
    std::vector<std::string> lines = {
        "megs: 4",
        "romimage: file=" + BOCHS_BIOS,
        "vgaromimage: file=" + BOCHS_VGA_BIOS,
        "display_library: nogui",
        "clock: sync=none, time0=315532800",
        "cpu: count=1, ips=50000000",
        "floppya: type=1_44, image=" + work + "/a.img, status=inserted",
        "boot: floppy",
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14",
        "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15",
        "com1: enabled=1, mode=file, dev=" + work + "/serial.log",
        "panic: action=fatal",
        "error: action=ignore",
        "info: action=ignore",
        "log: " + work + "/bochs.log",
    };
    if (!drives.floppy.empty())
        lines.push_back("floppyb: type=" + bochs_floppy_type(drives.floppy) + ", image=" + drives.floppy +
                        ", status=inserted");
    else if (drives.empty_floppy_drive)
        lines.push_back("floppyb: type=1_44, status=ejected");
    const char* positions[] = {"ata0-master", "ata0-slave", "ata1-master", "ata1-slave"};
    for (size_t i = 0; i <= drives.disks.size(); ++i)
        lines.push_back(
            bochs_disk(positions[i], i < drives.disks.size() ? drives.disks[i] : work + "/scratch.img"));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string bochs_program(const Setup& setup) {
    return setup.bochs_dir + (setup.emulator == Emulator::BOCHS_386 ? "/bochs-cpu3" : "/bochs-cpu4");
}

std::string emulator_name(Emulator e) {
    switch (e) {
        case Emulator::QEMU: return "QEMU";
        case Emulator::BOCHS_386: return "Bochs (386)";
        case Emulator::BOCHS_486: return "Bochs (486)";
    }
    return "?";
}

// Bochs is taken to hang when its serial log has not grown for this long: no command of the
// tests runs a tenth of it without a line.
constexpr double BOCHS_SILENT_SECONDS = 60;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A log that a running emulator writes, read as it grows.
struct GrowingLog {
    std::string path;
    std::string seen = "";
    double grew = seconds_now();

    void read_new() {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return;
        std::fseek(f, static_cast<long>(seen.size()), SEEK_SET);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            seen.append(buffer, n);
            grew = seconds_now();
        }
        std::fclose(f);
    }
    bool silent() const { return seconds_now() - grew > BOCHS_SILENT_SECONDS; }
};

std::string ending_of(const std::string& emulator, const run::Result& r, int seconds) {
    return (r.timed_out ? emulator + " hung and was killed after " + std::to_string(seconds) + " s"
                        : emulator + " ended with status " + std::to_string(r.exit_code)) +
           "; it said: " + run::escaped(r.out + r.err);
}

// QEMU ends itself through its debug-exit port. Software emulation boots in about two seconds;
// each command adds a little.
std::string run_qemu(const Setup& setup, const Drives& drives, size_t commands) {
    const int seconds = 60 + 2 * static_cast<int>(commands);
    const run::Result r = run::run_program(qemu_command(setup, drives), {}, seconds);
    return r.exit_code == QEXIT_STATUS ? "" : ending_of("QEMU", r, seconds);
}

// Bochs is ended once the end line is in its serial log, or once the log has been silent too
// long. It boots in a few seconds; each command adds a little more than on QEMU.
std::string run_bochs(const Setup& setup, const Drives& drives, size_t commands) {
    const int seconds = 120 + 10 * static_cast<int>(commands);
    const std::string name = emulator_name(setup.emulator);
    write_text(setup.work_dir + "/bochsrc", bochsrc(setup, drives));
    GrowingLog log{setup.work_dir + "/serial.log"};
    const auto ended = [&log]() {
        log.read_new();
        return log.silent() || log.seen.find(END_LINE) != std::string::npos;
    };
    const std::vector<std::string> argv = {bochs_program(setup), "-q", "-f", setup.work_dir + "/bochsrc"};
    const run::Result r = run::run_program_until(argv, ended, seconds);
    if (log.silent())
        return name + " hung: its serial log stayed silent for " +
               std::to_string(static_cast<int>(BOCHS_SILENT_SECONDS)) + " s, and it was killed";
    return r.stopped ? "" : ending_of(name, r, seconds);
}

// The emulator's run until the batch has ended; empty, or how it ended when it did not.
std::string run_machine(const Setup& setup, const Drives& drives, size_t commands) {
    if (setup.emulator == Emulator::QEMU) return run_qemu(setup, drives, commands);
    return run_bochs(setup, drives, commands);
}

std::string log_tail(const std::string& log) {
    return run::escaped(log.size() > 2000 ? log.substr(log.size() - 2000) : log);
}

// The boot floppy: the FreeDOS kernel, the command interpreter, the tools and the batch of the
// commands, whose standard output goes to files on the drive scratch.
void make_boot_floppy(const Setup& setup, const std::string& path, const std::vector<Command>& commands,
                      char scratch) {
    const std::string work = setup.work_dir;
    fs::remove(path);
    must(run::run_program({"mkfs.fat", "-C", "-F", "12", "-i", VOLUME_ID, path, "1440"}), "mkfs.fat");
    put_boot_loader(setup, path);
    std::string config = "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    if (!setup.version.empty()) config += "VERSION=" + setup.version + "\r\n";
    for (const std::string& line : setup.config_lines) config += line + "\r\n";
    write_text(work + "/CONFIG.SYS", config);
    write_text(work + "/AUTOEXEC.BAT", batch(setup, commands, scratch));
    write_text(work + "/QEXIT.COM", QEXIT_COM);
    // The kernel first: the boot sector loads the file in the first directory slot.
    mcopy_in(path, setup.freedos_dir + "/KERNEL.SYS", "KERNEL.SYS");
    mcopy_in(path, setup.freedos_dir + "/COMMAND.COM", "COMMAND.COM");
    for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "QEXIT.COM"})
        mcopy_in(path, work + "/" + name, name);
    for (const std::string& file : setup.boot_files) mcopy_in(path, file, fs::path(file).filename().string());
    std::set<std::string> programs;
    for (const Command& c : commands) {
        const std::string name = program_file(setup, c.tool);
        if (name.empty()) throw std::runtime_error("no DOS program for " + c.tool + " in " + setup.programs_dir);
        if (programs.insert(name).second) mcopy_in(path, setup.programs_dir + "/" + name, name);
    }
}

}  // namespace

std::string missing_machine(const Setup& setup) {
    for (const std::string& file : setup.boot_files)
        if (!fs::exists(file)) return "no " + file + " to boot with";
    if (setup.emulator == Emulator::QEMU) {
        if (!run::installed("qemu-system-i386"))
            return "qemu-system-i386 is not installed (scripts/deps.sh installs qemu-system-x86)";
        return "";
    }
    if (!fs::exists(bochs_program(setup)))
        return "no " + bochs_program(setup) + " (the Bochs builds of a 386 and a 486 are not here)";
    for (const std::string& file : {BOCHS_BIOS, BOCHS_VGA_BIOS})
        if (!fs::exists(file)) return "no " + file + " (scripts/deps.sh installs bochsbios and vgabios)";
    return "";
}

char scratch_letter(const Drives& drives) { return static_cast<char>('C' + drives.disks.size()); }

Boot run_on_freedos(const Setup& setup, const Drives& drives, const std::vector<Command>& commands) {
    Boot boot;
    boot.problem = missing_machine(setup);
    if (!boot.problem.empty()) return boot;
    if (drives.disks.size() > 3) throw std::invalid_argument("at most three disks beside the scratch disk");
    const std::string work = setup.work_dir;
    const char scratch = scratch_letter(drives);
    make_boot_floppy(setup, work + "/a.img", commands, scratch);
    fs::copy_file(work + "/a.img", work + "/a-host.img", fs::copy_options::overwrite_existing);
    const Image scratch_disk = make_disk(work + "/scratch.img", 0x06, SCRATCH_SECTORS, 4);
    fs::remove(work + "/serial.log");

    const std::string ending = run_machine(setup, drives, commands.size());
    const std::string log = fs::exists(work + "/serial.log") ? read_text(work + "/serial.log") : "";
    LogReader reader{log};
    for (size_t n = 1; n <= commands.size(); ++n) {
        Outcome o;
        if (!reader.next(n, &o)) break;
        boot.outcomes.push_back(o);
    }
    boot.finished = ending.empty() && log.find(END_LINE, reader.at) != std::string::npos;
    if (!boot.finished) {
        boot.problem = (ending.empty() ? "the batch did not end" : ending) + " after " +
                       std::to_string(boot.outcomes.size()) + " of " + std::to_string(commands.size()) +
                       " commands\nthe serial log ends: " + log_tail(log);
    }
    if (boot.outcomes.empty()) return boot;
    const std::string outputs = work + "/outputs";
    fs::remove_all(outputs);
    fs::create_directories(outputs);
    must(run::run_program({"mcopy", "-n", "-i", mtools_image(scratch_disk), "::O*.TXT", outputs}, MTOOLS_ENV),
         "mcopy of the outputs");
    for (size_t n = 1; n <= boot.outcomes.size(); ++n) {
        const std::string file = outputs + "/O" + std::to_string(n) + ".TXT";
        if (fs::exists(file)) boot.outcomes[n - 1].out = read_text(file);
    }
    return boot;
}

std::vector<Outcome> run_on_host(const Setup& setup, const Drives& drives,
                                 const std::vector<Command>& commands, size_t count) {
    std::string map = "A=" + setup.work_dir + "/a-host.img";
    if (!drives.floppy.empty()) map += ";B=" + drives.floppy;
    for (size_t i = 0; i < drives.disks.size(); ++i)
        map += ";" + std::string(1, static_cast<char>('C' + i)) + "=" + drives.disks[i];
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < count && i < commands.size(); ++i) {
        const Command& c = commands[i];
        const run::Result r = run::run_tool(c.tool, c.args,
                                            {{"LNDOS_DRIVES", map},
                                             {"LNDOS_CWD", c.cwd},
                                             {"LNDOS_CONSOLE", "dos"},
                                             {"LNDOS_VERSION", setup.version.empty() ? FREEDOS_VERSION : setup.version}});
        outcomes.push_back({r.out, r.err, r.exit_code});
    }
    return outcomes;
}

Image make_floppy(const std::string& path, unsigned kib) {
    fs::remove(path);
    must(run::run_program({"mkfs.fat", "-C", "-F", "12", "-i", VOLUME_ID, path, std::to_string(kib)}),
         "mkfs.fat of a floppy");
    return {path, 0};
}

Image make_disk(const std::string& path, uint8_t type, uint32_t at_least_sectors,
                unsigned sectors_per_cluster) {
    constexpr uint32_t START = PARTITION_START;
    const uint32_t total_sectors = whole_cylinders(at_least_sectors);
    fs::remove(path);
    fat::write_file(path, fat::Bytes(size_t{total_sectors} * 512, 0));
    char table[64];
    std::snprintf(table, sizeof table, "start=%u, type=%02x\n", START, type);
    must(run::run_shell("printf '" + std::string(table) + "' | sfdisk -q '" + path + "'"), "sfdisk");
    must(run::run_program({"mkfs.fat", "-F", "16", "-g", "16/63", "-h", std::to_string(START),
                           "-s", std::to_string(sectors_per_cluster), "-i", VOLUME_ID,
                           "--offset", std::to_string(START), path,
                           std::to_string((total_sectors - START) / 2)}),
         "mkfs.fat of a partition");
    return {path, size_t{START} * 512};
}

Image make_disk_of_clusters(const std::string& path, int fat_bits, uint32_t clusters) {
    constexpr uint32_t START = PARTITION_START;
    const std::string volume_file = path + ".volume";
    mkfs::format(volume_file, fat_bits, clusters, VOLUME_ID);
    fat::Bytes volume = fat::read_file(volume_file);
    fs::remove(volume_file);
    // mkfs::format lays the volume out as one sector a track; FreeDOS reaches its sectors by the
    // geometry and the hidden sectors the boot sector gives, which must be the BIOS's and the
    // partition's start.
    fat::poke16(volume, fat::BS_SECTORS_PER_TRACK, 63);
    fat::poke16(volume, fat::BS_HEADS, 16);
    fat::poke32(volume, fat::BS_HIDDEN_SECTORS, START);
    // The BIOS reaches whole cylinders only: the disk is rounded up to them, the partition
    // ends with the volume.
    const auto volume_sectors = static_cast<uint32_t>(volume.size() / 512);
    const uint32_t disk_sectors = whole_cylinders(START + volume_sectors);
    fs::remove(path);
    fat::write_file(path, fat::Bytes(size_t{disk_sectors} * 512, 0));
    char table[64];
    std::snprintf(table, sizeof table, "start=%u, size=%u, type=%02x\n", START, volume_sectors,
                  fat_bits == 12 ? 0x01u : 0x04u);
    must(run::run_shell("printf '" + std::string(table) + "' | sfdisk -q '" + path + "'"), "sfdisk");
    const Image image{path, size_t{START} * 512};
    save_volume(image, fat::volume_of(volume));
    return image;
}

fat::Volume load_volume(const Image& image) {
    const fat::Bytes disk = fat::read_file(image.path);
    const fat::Geometry g = fat::geometry_of(disk.data() + image.offset);
    const size_t size = size_t{g.total_sectors} * g.bytes_per_sector;
    return fat::volume_of(fat::Bytes(disk.begin() + static_cast<std::ptrdiff_t>(image.offset),
                                     disk.begin() + static_cast<std::ptrdiff_t>(image.offset + size)));
}

void save_volume(const Image& image, const fat::Volume& volume) {
    fat::Bytes disk = fat::read_file(image.path);
    std::copy(volume.bytes.begin(), volume.bytes.end(),
              disk.begin() + static_cast<std::ptrdiff_t>(image.offset));
    fat::write_file(image.path, disk);
}

}  // namespace real_dos
