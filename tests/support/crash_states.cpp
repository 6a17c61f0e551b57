// The crash-state explorer: the log read back, the run's calls replayed as events on the files
// and folders they touch (each known by its inode, whatever its names), and the states built
// from those events that a power loss keeps.
#include "tests/support/crash_states.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "dos/host/bytes.h"
#include "dos/host/disk/undo_record.h"

namespace crash {

std::vector<Call> read_log(const std::string& log) {
    const Bytes b = fat::read_file(log);
    std::vector<Call> calls;
    size_t at = 0;
    while (at + 32 <= b.size()) {
        const uint8_t* p = b.data() + at;
        Call c;
        c.kind = static_cast<FileCallKind>(le32(p));
        c.mode = le32(p + 4);
        const size_t path_bytes = le32(p + 8), other_bytes = le32(p + 12);
        c.at = le64(p + 16);
        c.bytes = le64(p + 24);
        const size_t data_bytes = c.kind == CALL_WRITE ? static_cast<size_t>(c.bytes) : 0;
        if (b.size() - at - 32 < path_bytes + other_bytes + data_bytes) break;
        const char* text = reinterpret_cast<const char*>(p + 32);
        c.path.assign(text, path_bytes);
        c.other.assign(text + path_bytes, other_bytes);
        c.data.assign(p + 32 + path_bytes + other_bytes, p + 32 + path_bytes + other_bytes + data_bytes);
        calls.push_back(std::move(c));
        at += 32 + path_bytes + other_bytes + data_bytes;
    }
    if (at != b.size()) throw std::runtime_error("the call log " + log + " is cut short");
    return calls;
}

namespace {

std::string join(const std::string& root, const std::string& rel) {
    return rel.empty() ? root : root + "/" + rel;
}

// A file's bytes, read whole (a state's image is read back after every restore).
Bytes file_bytes(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + path);
    Bytes bytes(static_cast<size_t>(st.st_size));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) throw std::runtime_error("cannot read " + path);
        done += static_cast<size_t>(got);
    }
    close(fd);
    return bytes;
}

void read_folder(const std::string& root, const std::string& rel, Tree& tree) {
    DIR* listing = opendir(join(root, rel).c_str());
    if (listing == nullptr) throw std::runtime_error("cannot list " + join(root, rel));
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(listing);
    for (const std::string& name : names) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        const std::string path = join(root, child);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot examine " + path);
        Node n;
        n.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            n.kind = Node::FOLDER;
            tree[child] = n;
            read_folder(root, child, tree);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t got = readlink(path.c_str(), target, sizeof target);
            n.kind = Node::LINK;
            n.bytes.assign(target, target + std::max<ssize_t>(got, 0));
        } else {
            n.bytes = file_bytes(path);
        }
        tree[child] = std::move(n);
    }
}

bool same_entry(const Node& a, const Node& b) {
    return a.kind == b.kind && (a.kind != Node::LINK || a.bytes == b.bytes);
}

// Writes now over a file that holds was, where they differ, and cuts it to now's length.
void write_over(const std::string& path, const Bytes& was, const Bytes& now) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    constexpr size_t CHUNK = 4096;
    for (size_t at = 0; at < now.size(); at += CHUNK) {
        const size_t n = std::min(CHUNK, now.size() - at);
        if (at + n <= was.size() && std::memcmp(was.data() + at, now.data() + at, n) == 0) continue;
        if (pwrite(fd, now.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            throw std::runtime_error("cannot write " + path);
    }
    if (now.size() != was.size() && ftruncate(fd, static_cast<off_t>(now.size())) != 0)
        throw std::runtime_error("cannot cut " + path);
    close(fd);
}

}  // namespace

Tree read_tree(const std::string& root) {
    Tree tree;
    struct stat st {};
    if (lstat(root.c_str(), &st) != 0) throw std::runtime_error("cannot examine " + root);
    tree[""] = Node{Node::FOLDER, {}, static_cast<uint32_t>(st.st_mode & 07777)};
    read_folder(root, "", tree);
    return tree;
}

void lay_tree(const std::string& root, const Tree& was, const Tree& state) {
    // What goes, children before their folders; then what comes, folders before their children.
    for (auto w = was.rbegin(); w != was.rend(); ++w) {
        const auto s = state.find(w->first);
        if (s != state.end() && same_entry(s->second, w->second)) continue;
        const std::string path = join(root, w->first);
        if ((w->second.kind == Node::FOLDER ? rmdir(path.c_str()) : unlink(path.c_str())) != 0)
            throw std::runtime_error("cannot remove " + path);
    }
    for (const auto& [rel, node] : state) {
        const std::string path = join(root, rel);
        const auto w = was.find(rel);
        const bool there = w != was.end() && same_entry(node, w->second);
        if (node.kind == Node::LINK) {
            const std::string target(node.bytes.begin(), node.bytes.end());
            if (!there && symlink(target.c_str(), path.c_str()) != 0)
                throw std::runtime_error("cannot link " + path);
            continue;
        }
        if (node.kind == Node::FOLDER && !there && mkdir(path.c_str(), node.mode) != 0)
            throw std::runtime_error("cannot make " + path);
        if (node.kind == Node::FILE) {
            if (!there) {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, node.mode);
                if (fd < 0) throw std::runtime_error("cannot create " + path);
                close(fd);
            }
            write_over(path, there ? w->second.bytes : Bytes{}, node.bytes);
        }
        if ((!there || w->second.mode != node.mode) && chmod(path.c_str(), node.mode) != 0)
            throw std::runtime_error("cannot set the mode of " + path);
    }
}

namespace {

constexpr uint64_t UNIT = 512;
constexpr uint64_t SIZE_PIECE = UINT64_MAX;  // a size change, among the pieces of writes
constexpr size_t NEVER = SIZE_MAX;

// A file, folder or link as it was before the calls, or as a call made it.
struct Inode {
    Node::Kind kind = Node::FILE;
    uint32_t mode = 0;
    Bytes bytes;  // a file's before the calls; a link's target
    std::map<std::string, int> entries;
};

struct Event {
    enum Kind { WRITE, GROW, SET_SIZE, SYNC, NAME, UNNAME, RENAME } kind = SYNC;
    size_t call = 0;             // the call it comes from
    int inode = 0;               // the file; the folder whose names change
    uint64_t at = 0, bytes = 0;  // a write's or a stable range's; GROW and SET_SIZE: the size
    const uint8_t* data = nullptr;
    std::string name, new_name;
    int target = -1;           // what NAME names
    size_t next_sync = NEVER;  // the first flush of its inode after it
};

struct History {
    std::vector<Inode> inodes;
    std::vector<Event> events;
};

std::string folder_of(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string name_of(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The path in root, or false for one outside it.
bool in_root(const std::string& root, const std::string& path, std::string* rel) {
    if (path == root) {
        rel->clear();
        return true;
    }
    if (path.compare(0, root.size() + 1, root + "/") != 0) return false;
    *rel = path.substr(root.size() + 1);
    return true;
}

History history_of(const std::string& root, const Tree& before, const std::vector<Call>& calls) {
    History h;
    std::map<std::string, int> live;
    std::vector<uint64_t> size;
    const auto add_inode = [&](Inode inode, uint64_t bytes) {
        h.inodes.push_back(std::move(inode));
        size.push_back(bytes);
        return static_cast<int>(h.inodes.size() - 1);
    };
    for (const auto& [rel, node] : before) {
        live[rel] = add_inode(Inode{node.kind, node.mode, node.bytes, {}}, node.bytes.size());
        if (!rel.empty()) h.inodes[live.at(folder_of(rel))].entries[name_of(rel)] = live[rel];
    }
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        std::string rel, other;
        if (!in_root(root, c.path, &rel)) continue;
        Event e;
        e.call = i;
        const auto push = [&](Event::Kind kind) {
            e.kind = kind;
            h.events.push_back(e);
        };
        switch (c.kind) {
            case CALL_WRITE:
            case CALL_TRUNCATE:
            case CALL_SYNC:
                if (live.count(rel) == 0) break;
                e.inode = live[rel];
                e.at = c.at;
                e.bytes = c.bytes;
                if (c.kind == CALL_SYNC) push(Event::SYNC);
                if (c.kind == CALL_TRUNCATE) {
                    push(Event::SET_SIZE);
                    size[e.inode] = c.bytes;
                }
                if (c.kind == CALL_WRITE) {
                    e.data = c.data.data();
                    push(Event::WRITE);
                    if (c.at + c.bytes > size[e.inode]) {
                        e.bytes = size[e.inode] = c.at + c.bytes;
                        push(Event::GROW);
                    }
                }
                break;
            case CALL_CREATE:
            case CALL_MKDIR:
            case CALL_SYMLINK: {
                const Node::Kind kind = c.kind == CALL_MKDIR     ? Node::FOLDER
                                        : c.kind == CALL_SYMLINK ? Node::LINK
                                                                 : Node::FILE;
                e.target =
                    add_inode(Inode{kind, c.mode & 07777, Bytes(c.other.begin(), c.other.end()), {}}, 0);
                e.inode = live.at(folder_of(rel));
                e.name = name_of(rel);
                live[rel] = e.target;
                push(Event::NAME);
                break;
            }
            case CALL_UNLINK:
                e.inode = live.at(folder_of(rel));
                e.name = name_of(rel);
                live.erase(rel);
                push(Event::UNNAME);
                break;
            case CALL_RENAME:
                if (!in_root(root, c.other, &other)) throw std::runtime_error("a rename out of " + root);
                e.name = name_of(rel);
                e.new_name = name_of(other);
                e.target = live.at(rel);
                live.erase(rel);
                live[other] = e.target;
                if (folder_of(rel) == folder_of(other)) {
                    e.inode = live.at(folder_of(rel));
                    push(Event::RENAME);
                } else {
                    // Between two folders, each folder's change is kept on its own.
                    e.inode = live.at(folder_of(other));
                    std::swap(e.name, e.new_name);
                    push(Event::NAME);
                    e.inode = live.at(folder_of(rel));
                    e.name = name_of(rel);
                    push(Event::UNNAME);
                }
                break;
        }
    }
    std::map<int, size_t> next;
    for (size_t i = h.events.size(); i-- > 0;) {
        Event& e = h.events[i];
        const auto n = next.find(e.inode);
        e.next_sync = n == next.end() ? NEVER : n->second;
        if (e.kind == Event::SYNC) next[e.inode] = i;
    }
    return h;
}

// What decides the calls that no flush covers: each piece of a write, each size change (piece
// SIZE_PIECE), and how many of a folder's changes since its last flush (the events given) stay.
struct Chooser {
    std::function<bool(size_t event, uint64_t piece)> keeps;
    std::function<size_t(const std::vector<size_t>& events)> folder_keeps;
};

struct Patch {
    uint64_t at;
    uint64_t length;
    const uint8_t* data;
};

struct StateInode {
    std::vector<Patch> patches;
    uint64_t size = 0;
    std::map<std::string, int> entries;
};

std::vector<StateInode> state_at(const History& h, size_t stop, const Chooser& chooser) {
    std::vector<StateInode> s(h.inodes.size());
    for (size_t i = 0; i < h.inodes.size(); ++i) {
        s[i].size = h.inodes[i].bytes.size();
        s[i].entries = h.inodes[i].entries;
    }
    std::map<int, std::vector<size_t>> unflushed;
    for (size_t i = 0; i < stop; ++i) {
        const Event& e = h.events[i];
        if ((e.kind == Event::NAME || e.kind == Event::UNNAME || e.kind == Event::RENAME) &&
            e.next_sync >= stop)
            unflushed[e.inode].push_back(i);
    }
    std::map<int, size_t> kept_names;
    for (const auto& [folder, events] : unflushed) kept_names[folder] = chooser.folder_keeps(events);
    for (size_t i = 0; i < stop; ++i) {
        const Event& e = h.events[i];
        const bool flushed = e.next_sync < stop;
        StateInode& x = s[e.inode];
        switch (e.kind) {
            case Event::WRITE:
                for (uint64_t piece = e.at / UNIT; piece * UNIT < e.at + e.bytes; ++piece) {
                    const uint64_t from = std::max(e.at, piece * UNIT);
                    const uint64_t to = std::min(e.at + e.bytes, (piece + 1) * UNIT);
                    if (flushed || chooser.keeps(i, piece))
                        x.patches.push_back({from, to - from, e.data + (from - e.at)});
                }
                break;
            case Event::GROW:
            case Event::SET_SIZE:
                if (flushed || chooser.keeps(i, SIZE_PIECE))
                    x.size = e.kind == Event::GROW ? std::max(x.size, e.bytes) : e.bytes;
                break;
            case Event::NAME:
            case Event::UNNAME:
            case Event::RENAME:
                if (!flushed && kept_names[e.inode] == 0) break;
                if (!flushed) --kept_names[e.inode];
                if (e.kind == Event::NAME) x.entries[e.name] = e.target;
                if (e.kind == Event::UNNAME) x.entries.erase(e.name);
                if (e.kind == Event::RENAME && x.entries.count(e.name) != 0) {
                    x.entries[e.new_name] = x.entries[e.name];
                    x.entries.erase(e.name);
                }
                break;
            case Event::SYNC:
                break;
        }
    }
    return s;
}

// The paths a state holds, each with its inode, from the folder itself down.
void shape_of(const History& h, const std::vector<StateInode>& s, int inode, const std::string& rel,
              std::vector<std::pair<std::string, int>>* out) {
    out->push_back({rel, inode});
    if (h.inodes[inode].kind != Node::FOLDER) return;
    for (const auto& [name, child] : s[inode].entries)
        shape_of(h, s, child, rel.empty() ? name : rel + "/" + name, out);
}

uint64_t digest_of(const History& h, const std::vector<StateInode>& s,
                   const std::vector<std::pair<std::string, int>>& shape) {
    Bytes text;
    const auto add = [&text](const void* p, size_t n) {
        text.insert(text.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    for (const auto& [rel, inode] : shape) {
        add(rel.data(), rel.size() + 1);
        add(&inode, sizeof inode);
        if (h.inodes[inode].kind != Node::FILE) continue;
        add(&s[inode].size, sizeof s[inode].size);
        for (const Patch& p : s[inode].patches) add(&p, sizeof p);
    }
    return digest_bytes(text.data(), text.size());
}

Tree tree_of(const History& h, const std::vector<StateInode>& s,
             const std::vector<std::pair<std::string, int>>& shape) {
    Tree tree;
    for (const auto& [rel, inode] : shape) {
        const Inode& i = h.inodes[inode];
        Node n{i.kind, i.bytes, i.mode};
        if (i.kind == Node::FILE) {
            uint64_t end = n.bytes.size();
            for (const Patch& p : s[inode].patches) end = std::max(end, p.at + p.length);
            n.bytes.resize(static_cast<size_t>(end));
            for (const Patch& p : s[inode].patches) std::memcpy(n.bytes.data() + p.at, p.data, p.length);
            n.bytes.resize(static_cast<size_t>(s[inode].size));
        }
        tree[rel] = std::move(n);
    }
    return tree;
}

// A bit for each piece of each event, from the choice's seed.
bool coin(uint64_t choice, size_t event, uint64_t piece) {
    uint64_t x = choice ^ (event * 0x9E3779B97F4A7C15ull) ^ (piece * 0xC2B2AE3D27D4EB4Full);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return ((x ^ (x >> 31)) & 1) != 0;
}

size_t count_before(const std::vector<size_t>& events, size_t cut) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [cut](size_t i) { return i < cut; }));
}

// What no flush covers at a stop: how many pieces, sizes and changes of names a power loss there
// may keep or lose, and the writes among them.
struct Open {
    size_t items = 0;
    std::vector<size_t> writes;
};

Open open_at(const History& h, size_t stop) {
    Open open;
    const Chooser count{[&open](size_t i, uint64_t piece) {
                            ++open.items;
                            if (piece != SIZE_PIECE && (open.writes.empty() || open.writes.back() != i))
                                open.writes.push_back(i);
                            return false;
                        },
                        [&open](const std::vector<size_t>& e) {
                            open.items += e.size();
                            return size_t{0};
                        }};
    state_at(h, stop, count);
    return open;
}

const Chooser ALL{[](size_t, uint64_t) { return true; },
                  [](const std::vector<size_t>& e) { return e.size(); }};
const Chooser NONE{[](size_t, uint64_t) { return false; },
                   [](const std::vector<size_t>&) { return size_t{0}; }};

// A prefix of what no flush covers, cut at an event: the first cut of them.
Chooser cut_at_event(size_t cut) {
    return {[cut](size_t i, uint64_t) { return i < cut; },
            [cut](const std::vector<size_t>& e) { return count_before(e, cut); }};
}

// A prefix cut inside a write: the events before it, and its pieces before piece_cut.
Chooser cut_in_write(size_t cut, uint64_t piece_cut) {
    return {[cut, piece_cut](size_t i, uint64_t piece) {
                return i < cut || (i == cut && piece != SIZE_PIECE && piece < piece_cut);
            },
            [cut](const std::vector<size_t>& e) { return count_before(e, cut); }};
}

Chooser random_part(uint64_t choice) {
    return {
        [choice](size_t i, uint64_t piece) { return coin(choice, i, piece); },
        [choice](const std::vector<size_t>& e) { return static_cast<size_t>(choice >> 8) % (e.size() + 1); }};
}

// The round's sample at a stop: a prefix cut at an event, one cut inside a write, or a random part.
Chooser sample(const History& h, size_t round, size_t stop, const Open& open, std::mt19937_64& random,
               std::string* how) {
    const size_t kind = open.writes.empty() && round % 3 == 1 ? 2 : round % 3;
    if (kind == 0) {
        const size_t cut = static_cast<size_t>(random() % (stop + 1));
        *how = "the first " + std::to_string(cut) + " events";
        return cut_at_event(cut);
    }
    if (kind == 1) {
        const size_t cut = open.writes[random() % open.writes.size()];
        const uint64_t first = h.events[cut].at / UNIT;
        const uint64_t last = (h.events[cut].at + h.events[cut].bytes - 1) / UNIT;
        const uint64_t piece_cut = first + random() % (last - first + 2);
        *how = "what came before piece " + std::to_string(piece_cut) + " of the write of call " +
               std::to_string(h.events[cut].call + 1);
        return cut_in_write(cut, piece_cut);
    }
    const uint64_t choice = random();
    *how = "a random part (" + std::to_string(choice) + ")";
    return random_part(choice);
}

std::string stop_text(const History& h, const std::vector<Call>& calls, size_t stop) {
    if (stop == 0) return "before the first call";
    const size_t call = h.events[stop - 1].call;
    return "after call " + std::to_string(call + 1) + " of " + std::to_string(calls.size()) + " (" +
           calls[call].path + ")";
}

}  // namespace

size_t visit_crash_states(const std::string& root, const Tree& before, const std::vector<Call>& calls,
                          size_t wanted, uint64_t seed,
                          const std::function<void(const Tree& state, const std::string& how)>& visit) {
    const History h = history_of(root, before, calls);
    const size_t n = h.events.size();
    std::set<uint64_t> seen;
    size_t visited = 0;
    // Visits the state at a stop that the chooser gives, unless it was visited: 1 or 0.
    const auto at_stop = [&](size_t stop, const Chooser& chooser, const std::string& how) -> size_t {
        const std::vector<StateInode> s = state_at(h, stop, chooser);
        std::vector<std::pair<std::string, int>> shape;
        shape_of(h, s, 0, "", &shape);
        if (!seen.insert(digest_of(h, s, shape)).second) return 0;
        ++visited;
        visit(tree_of(h, s, shape),
              "stopped " + stop_text(h, calls, stop) + ", " + how + " of what no flush covered");
        return 1;
    };
    std::vector<Open> open;
    for (size_t stop = 0; stop <= n; ++stop) open.push_back(open_at(h, stop));
    std::vector<size_t> found(n + 1, 0);
    for (size_t stop = 0; stop <= n && visited < wanted; ++stop) found[stop] += at_stop(stop, ALL, "all");
    for (size_t stop = 0; stop <= n && visited < wanted; ++stop) found[stop] += at_stop(stop, NONE, "none");
    // Then a sample at every stop that has more to give, a round at a time, until the rounds find
    // nothing new.
    std::mt19937_64 random(seed);
    for (size_t round = 0, idle = 0; visited < wanted && idle < 64; ++round) {
        const size_t before_round = visited;
        for (size_t stop = 1; stop <= n && visited < wanted; ++stop) {
            const size_t items = std::min<size_t>(open[stop].items, 20);
            if (items == 0 || found[stop] >= (size_t{1} << items)) continue;
            std::string how;
            const Chooser chooser = sample(h, round, stop, open[stop], random, &how);
            found[stop] += at_stop(stop, chooser, how);
        }
        idle = visited == before_round ? idle + 1 : 0;
    }
    return visited;
}

}  // namespace crash
