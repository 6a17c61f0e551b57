// The console device behind the standard output and the standard error, and the terminal that
// the program's arguments are typed at. As DOS has it (LNDOS_CONSOLE=dos), text goes out with
// CR LF line ends and the tools' bytes as they are (code page 932), and arguments come in as
// typed. With LNDOS_CONSOLE=utf-8 it is a Linux terminal or pipe: code page 932 goes out as
// UTF-8 with LF line ends, and arguments typed in UTF-8 come in as code page 932. Unset, the
// locale's character set decides: UTF-8 gives the second, anything else the first.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host/machine/machine.h"
#include "dos/host/system_calls.h"

namespace {

constexpr size_t FLUSH_AT = 64 * 1024;
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

std::string stdout_buffer;
std::string pending[3];  // per handle: a lead byte whose second byte has not come yet
int stdout_error = 0;    // errno of the first write to the standard output that failed

// Returns 0, or the errno of the write that failed.
int write_out(int fd, const std::string& text) {
    const size_t done = transfer_all(text.size(), [&](size_t from) {
        return write(fd, text.data() + from, text.size() - from);
    });
    if (done == text.size()) return 0;
    return errno != 0 ? errno : EIO;
}

// Appends text with every newline as CR LF.
void append_dos_text(std::string& out, const char* data, size_t count) {
    const char* end = data + count;
    while (data < end) {
        const char* line_end = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        if (line_end == nullptr) {
            out.append(data, end);
            return;
        }
        out.append(data, line_end);
        out += "\r\n";
        data = line_end + 1;
    }
}

// Appends UTF-8 text for a terminal. A control character other than the line feed would be
// obeyed rather than shown (an escape sequence in a name could move the cursor or retitle the
// window), so each one shows as U+FFFD.
void append_shown(std::string& out, const std::string& utf8) {
    size_t start = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c >= 0x20 && c != 0x7F) || c == '\n') continue;
        out.append(utf8, start, i - start);
        out += REPLACEMENT;
        start = i + 1;
    }
    out.append(utf8, start);
}

// Converts from the front of *in into out until the input ends or a byte sequence cannot be
// converted. Returns 0 when all was converted, otherwise errno: EILSEQ for a sequence that has no
// form in the target, EINVAL for one cut short at the end; *in and *left then point at it.
int convert(iconv_t converter, char** in, size_t* left, std::string& out) {
    char buffer[4096];
    while (*left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const size_t result = iconv(converter, in, left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (result != static_cast<size_t>(-1)) return 0;
        if (errno != E2BIG) return errno;
    }
    return 0;
}

iconv_t to_terminal() {
    static const iconv_t converter = iconv_open("UTF-8", "CP932");
    return converter;
}

iconv_t from_terminal() {
    static const iconv_t converter = iconv_open("CP932", "UTF-8");
    return converter;
}

// UTF-8 to itself: keeps what is UTF-8 and stops at what is not.
iconv_t utf8_checker() {
    static const iconv_t converter = iconv_open("UTF-8", "UTF-8");
    return converter;
}

// Converts text for the terminal: a byte that starts no character of the converter's source shows
// as U+FFFD, one for each. An incomplete character at the end is kept in carry for the next
// write unless final is set.
std::string shown_text(iconv_t converter, std::string& carry, const char* data, size_t count,
                       bool final) {
    std::string in = carry + std::string(data, count);
    carry.clear();
    std::string out;
    if (converter == NO_CONVERTER) return in;
    char* from = in.data();
    size_t left = in.size();
    while (left > 0) {
        std::string converted;
        const int stopped = convert(converter, &from, &left, converted);
        append_shown(out, converted);
        if (stopped == 0) break;
        if (stopped == EINVAL && !final) {
            carry.assign(from, left);
            break;
        }
        // Not of the source: one replacement character for the byte, and on with the next.
        out += REPLACEMENT;
        ++from;
        --left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Appends what the device shows for the bytes written to a handle.
void append_device_text(std::string& out, uint16_t handle, const char* data, size_t count,
                        bool final) {
    if (!machine().utf8_console) append_dos_text(out, data, count);
    else out += shown_text(to_terminal(), pending[handle], data, count, final);
}

// Typed text as the terminal shows it back in a message.
std::string shown_typed(const std::string& typed) {
    if (!machine().utf8_console) return typed;
    std::string carry;
    return shown_text(utf8_checker(), carry, typed.data(), typed.size(), true);
}

// The length of the UTF-8 character that starts with byte c; 1 for a byte that starts none.
size_t utf8_length(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// Converts the whole of text into *out. Returns the offset of the first byte sequence that
// could not be converted, or the size of text when there was none.
size_t convert_all(iconv_t converter, const std::string& text, std::string* out) {
    std::string in = text;
    char* from = in.data();
    size_t left = in.size();
    out->clear();
    convert(converter, &from, &left, *out);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    return in.size() - left;
}

// Puts the code page 932 bytes of typed text into *dos. Returns "" when they hold all of it,
// otherwise why not, for a message that names the text.
std::string typed_as_dos(const std::string& typed, std::string* dos) {
    if (!machine().utf8_console || from_terminal() == NO_CONVERTER) {
        *dos = typed;
        return "";
    }
    std::string checked;
    if (convert_all(utf8_checker(), typed, &checked) < typed.size()) return "is not UTF-8";
    const size_t stop = convert_all(from_terminal(), typed, dos);
    if (stop == typed.size()) return "";
    const size_t length = utf8_length(static_cast<unsigned char>(typed[stop]));
    const std::string character = typed.substr(stop, length);
    return "holds '" + shown_typed(character) + "', which code page 932 does not have";
}

bool names_utf8(const char* charset) {
    return strcasecmp(charset, "utf-8") == 0 || strcasecmp(charset, "utf8") == 0;
}

[[noreturn]] void refuse_typed(const std::string& line) {
    console_flush();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
}

// Whether text is code page 932 throughout.
bool is_cp932(const std::string& text) {
    std::string shown;
    return to_terminal() == NO_CONVERTER || convert_all(to_terminal(), text, &shown) == text.size();
}

// At DOS's console, chosen by a locale that is not UTF-8, an argument's bytes go to the tool as
// they are. Bytes that are no code page 932 were most likely typed at a UTF-8 terminal under
// another locale: the host says so once, and the tool runs on them as they are.
void hint_dos_console(const std::string& argument, const std::string& text) {
    Machine& m = machine();
    if (m.utf8_console || m.console_named || m.console_hinted || is_cp932(text)) return;
    m.console_hinted = true;
    console_flush();
    std::fprintf(stderr, "the argument '%s' holds bytes that are not code page 932: the console is "
                         "DOS's, as the locale is not UTF-8, and hands them to %s as they are; "
                         "LNDOS_CONSOLE=utf-8 takes the arguments as UTF-8 (see man lndos)\n",
                 argument.c_str(), m.program.c_str());
}

// An image named with one colon ("floppy.img:" or "floppy.img:DOCS") is no DOS path: a drive is
// one letter. The line says to write two.
void refuse_one_colon(const std::string& argument) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos || colon < 2 || argument.find("::") != std::string::npos) return;
    struct stat st{};
    const bool image = stat(argument.substr(0, colon).c_str(), &st) == 0 &&
                       (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    if (!image) return;
    const std::string fixed = argument.substr(0, colon) + "::" + argument.substr(colon + 1);
    refuse_typed("'" + argument + "' names the image with one colon: write '" + fixed +
                 "', with two (see man lndos)");
}

// The code page 932 bytes of text, which is the argument or its DOS part; a refusal names the
// whole argument.
std::string argument_as_dos(const std::string& argument, const std::string& text) {
    hint_dos_console(argument, text);
    std::string dos;
    const std::string why = typed_as_dos(text, &dos);
    if (!why.empty())
        refuse_typed("LNDOS_CONSOLE: the argument '" + shown_typed(argument) + "' " + why);
    return dos;
}

}  // namespace

bool console_mode_named(const char* value, bool* utf8) {
    *utf8 = names_utf8(value);
    return *utf8 || strcasecmp(value, "dos") == 0;
}

bool locale_is_utf8() {
    // The tools' own code must not see another locale than the one they started in.
    const char* current = setlocale(LC_CTYPE, nullptr);
    const std::string kept = current != nullptr ? current : "C";
    bool utf8 = false;
    if (setlocale(LC_CTYPE, "") != nullptr) {
        utf8 = names_utf8(nl_langinfo(CODESET));
    } else {
        // A locale that names UTF-8 but is not installed still says what the terminal speaks.
        const char* name = nullptr;
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(variable);
            if (name == nullptr && value != nullptr && *value != '\0') name = value;
        }
        const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
        utf8 = dot != nullptr && names_utf8(std::string(dot + 1, std::strcspn(dot + 1, "@")).c_str());
    }
    setlocale(LC_CTYPE, kept.c_str());
    return utf8;
}

std::string console_variable_text(const char* variable, const char* value) {
    std::string dos;
    const std::string why = typed_as_dos(value, &dos);
    if (!why.empty())
        refuse_typed(std::string(variable) + ": '" + shown_typed(value) + "' " + why);
    return dos;
}

// The DOS form of one argument: IMAGE::PATH becomes the path on the drive the image is mapped
// to, X:\PATH; any argument comes from the terminal, so the console converts it as it converts
// its text. The image's name stays as Linux has it.
static std::string program_argument(const char* typed) {
    const std::string argument = typed;
    refuse_one_colon(argument);
    const size_t marks = argument.find("::");
    struct stat st{};
    if (marks == std::string::npos && machine().image_typed.empty() && stat(typed, &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        machine().image_typed = argument;
    if (marks == std::string::npos) return argument_as_dos(argument, argument);
    const char letter = map_image_argument(argument, argument.substr(0, marks));
    std::string path = argument_as_dos(argument, argument.substr(marks + 2));
    // A slash is never the second byte of a double-byte character, so each one is a separator.
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path[0] == '\\') path.erase(0, 1);
    return std::string(1, letter) + ":\\" + path;
}

// What the first argument asks for before any run: the version, the help as Linux programs are
// asked for it (--help, -h), DOS's own help request (/?), or nothing of these.
enum StartRequest { ASKS_RUN, ASKS_VERSION, ASKS_LINUX_HELP, ASKS_DOS_HELP };

static StartRequest start_request(int argc, char** argv) {
    const char* first = argc > 1 ? argv[1] : "";
    if (std::strcmp(first, "--version") == 0) return ASKS_VERSION;
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return ASKS_LINUX_HELP;
    return std::strcmp(first, "/?") == 0 ? ASKS_DOS_HELP : ASKS_RUN;
}

char** dos_program_arguments(int argc, char** argv) {
    static std::vector<std::string> words;
    static std::vector<char*> vector;
    words.assign(argv, argv + argc);
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string program = argc == 0 ? "the tool" : slash != nullptr ? slash + 1 : argv[0];
    // The start arguments are answered before the machine reads its drives: the version and the
    // help map no image, take up no undo record and wait for no lock. A Linux user asks as Linux
    // programs are asked; DOS's own help request is "/?", which the tool answers itself.
    const StartRequest request = start_request(argc, argv);
    if (request == ASKS_VERSION) {
        std::printf("%s (lntools) %s\n", program.c_str(), LN_VERSION);
        std::exit(0);
    }
    const bool help = request == ASKS_LINUX_HELP || request == ASKS_DOS_HELP;
    start_machine(help ? START_CONSOLE_ONLY : START_FROM_ENVIRONMENT);
    machine().program = program;
    machine().linux_help = request == ASKS_LINUX_HELP;
    if (help) words[1] = "/?";
    for (int i = 1; i < argc && !help; ++i) words[i] = program_argument(argv[i]);
    vector.clear();
    for (std::string& word : words) vector.push_back(word.data());
    vector.push_back(nullptr);
    return vector.data();
}

void write_host_help() {
    const std::string& tool = machine().program;
    // lnerase names a file, the others a directory.
    const bool file = tool == "lnerase";
    const std::string image_path = file ? "'floppy.img::DOCS/README.TXT'" : "'floppy.img::DOCS'";
    const std::string dos_path = file ? "'C:\\DOCS\\README.TXT'" : "'C:\\DOCS'";
    const std::string text =
        "\nOn Linux the drives are disk images. Name the image with the path:\n"
        "  " + tool + " " + image_path + "\n"
        "or map drive letters to images in LNDOS_DRIVES and write the path as DOS does:\n"
        "  LNDOS_DRIVES='A=floppy.img;C=disk.hdi' " + tool + " " + dos_path + "\n"
        "lndos IMAGE shows what the host DOS finds in an image.\n"
        "See man " + tool + ", and man lndos for the host DOS.\n";
    console_write(1, text.data(), text.size());
}

void console_write(uint16_t handle, const char* data, size_t count) {
    if (machine().discard_console) return;
    if (handle == 1) {
        append_device_text(stdout_buffer, 1, data, count, false);
        if (stdout_buffer.size() >= FLUSH_AT) console_flush();
        return;
    }
    console_flush();  // what came before on the standard output stays before it
    std::string text;
    append_device_text(text, handle, data, count, true);
    write_out(2, text);
}

bool console_flush() {
    if (!pending[1].empty()) append_device_text(stdout_buffer, 1, nullptr, 0, true);
    // After a failed write the rest of the output has nowhere to go; the run's end reports it.
    if (stdout_error == 0) {
        stdout_error = write_out(1, stdout_buffer);
        if (stdout_error != 0)
            std::fprintf(stderr, "Cannot write to the standard output: %s\n",
                         std::strerror(stdout_error));
    }
    stdout_buffer.clear();
    return stdout_error == 0;
}

void host_discard_console(bool discard) { machine().discard_console = discard; }
