/*
 * Renders an inspection result or the built-ins as aligned text or as JSON. Each listing is cut
 * into sections, and a small lambda per section turns one entry into a line or an object, while
 * TextSection and JsonArray supply the counts, separators and empty cases. JSON is put together as
 * strings from the inside out and written in one go at the end. Handler addresses become names
 * only here, through NameOfCode, so the code they point into must still be known to the loader
 * when a report is written.
 */
#include "report.h"

#include "builtin_descriptions.h"
#include "code_names.h"
#include "support/json_text.h"

#include <functional>
#include <vector>

using host_core::CoreListing;

namespace {

// The text is handed on as a C string, so anything after an embedded zero byte is dropped.
std::string JsonText(const std::string &text) {
  std::string quoted;
  AppendJsonString(text.c_str(), quoted);
  return quoted;
}

// A JSON object written field by field, in order.
class JsonObject {
 public:
  JsonObject &Text(const std::string &key, const std::string &value) { return Raw(key, JsonText(value)); }
  JsonObject &Number(const std::string &key, long long value) { return Raw(key, std::to_string(value)); }
  JsonObject &Boolean(const std::string &key, bool value) { return Raw(key, value ? "true" : "false"); }
  // The value goes in verbatim and must already be valid JSON; text belongs in Text, which quotes
  // it. Keys are not checked for duplicates. Returning the object itself allows chaining: after
  // Text("kind", "module"), Number("id", 7) extends the body to "kind": "module", "id": 7.
  JsonObject &Raw(const std::string &key, const std::string &value) {
    body_ += (body_.empty() ? "" : ", ") + JsonText(key) + ": " + value;
    return *this;
  }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// Callers spell out T, because a lambda does not let the compiler deduce it through std::function.
// No items give [] on one line; otherwise each item has its own line, indented to sit inside the
// top-level object.
template <typename T>
std::string JsonArray(const std::vector<T> &items, const std::function<std::string(const T &)> &item) {
  std::string array;
  for (const T &entry : items) array += (array.empty() ? "\n    " : ",\n    ") + item(entry);
  return "[" + array + (items.empty() ? "]" : "\n  ]");
}

// The handler's name and file as JSON fields.
JsonObject &WithCode(JsonObject &object, const void *handler) {
  const CodeName name = NameOfCode(handler);
  // An unknown name or file is written as null instead of being left out, so both keys are present
  // whenever this is called.
  object.Raw("handler", name.symbol.empty() ? "null" : JsonText(name.symbol));
  return object.Raw("handler_file", name.file.empty() ? "null" : JsonText(name.file));
}

// The two leading spaces set the name off from the column before it; with no exported symbol
// nothing is added at all.
std::string HandlerText(const void *handler) {
  const std::string symbol = NameOfCode(handler).symbol;
  return symbol.empty() ? std::string() : "  " + symbol;
}

// Width counts bytes. Text that fills or exceeds the column still gets one space, so it cannot run
// into the next: at width 13, "message" gets six spaces, and a 13-byte text gets one.
std::string Padded(const std::string &text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// "  title (n):" and one line per entry, or "(none)".
template <typename T>
void TextSection(std::ostream &out, const char *title, const std::vector<T> &items,
                 const std::function<std::string(const T &)> &line) {
  out << title << " (" << items.size() << "):\n";
  if (items.empty()) out << "  (none)\n";
  for (const T &entry : items) {
    std::string text = line(entry);
    // Padding before an empty last column would leave trailing spaces. For a line of spaces alone
    // the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out << "  " << text << "\n";
  }
}

void WriteRegisteredText(std::ostream &out, const std::string &path, const Registered &r) {
  out << path << ": " << r.kind << "\n";
  // A module leaves loadResult at its initial 0, which would read as an answer from Load, so the
  // line is kept to native plug-ins.
  if (r.kind == "native plug-in") {
    out << "Load answered " << r.loadResult;
    if (r.loadResult != 0) out << " (the host goes on regardless; return 0)";
    out << "\n";
  }
  TextSection<host_core::ListedService>(out, "services", r.services, [](const host_core::ListedService &s) {
    return Padded(s.name, 36) + Padded(s.form, 13) + HandlerText(s.handler);
  });
  TextSection<std::string>(out, "events created", r.eventsCreated, [](const std::string &e) { return e; });
  TextSection<HookedEvent>(out, "events hooked", r.eventsHooked, [](const HookedEvent &h) {
    // For the "message" form no handler name is looked up; the JSON listing makes the same
    // exception.
    const std::string handler = std::string(h.subscriber.form) == "message" ? "" : HandlerText(h.subscriber.handler);
    return Padded(h.event, 36) + Padded(h.subscriber.form, 13) + (h.builtIn ? "built-in" : "") + handler;
  });
  TextSection<DWORD>(out, "threads started", r.threads, [](const DWORD &id) { return "thread " + std::to_string(id); });
  // The handle's value is not shown, only the service it leads to.
  TextSection<host_core::ListedWait>(out, "wait-table entries", r.waits,
                                     [](const host_core::ListedWait &w) { return "handle -> " + w.service; });
}

void WriteRegisteredJson(std::ostream &out, const std::string &path, const Registered &r) {
  JsonObject top;
  top.Text("file", path).Text("kind", r.kind);
  // Left out for a module, so a script can tell "no Load" from a Load that answered 0.
  if (r.kind == "native plug-in") top.Number("load_result", r.loadResult);
  top.Raw("services", JsonArray<host_core::ListedService>(r.services, [](const host_core::ListedService &s) {
            JsonObject entry;
            entry.Text("name", s.name).Text("form", s.form);
            // WithCode returns a reference to the local entry; str() makes a separate string
            // before the entry goes away.
            return WithCode(entry, s.handler).str();
          }));
  top.Raw("events_created", JsonArray<std::string>(r.eventsCreated, [](const std::string &e) {
            return JsonObject().Text("name", e).str();
          }));
  top.Raw("events_hooked", JsonArray<HookedEvent>(r.eventsHooked, [](const HookedEvent &h) {
            JsonObject entry;
            entry.Text("event", h.event).Text("form", h.subscriber.form).Boolean("built_in", h.builtIn);
            // For the "message" form both handler keys are absent, not null, so scripts must allow
            // for their being missing.
            if (std::string(h.subscriber.form) != "message") WithCode(entry, h.subscriber.handler);
            return entry.str();
          }));
  top.Raw("threads", JsonArray<DWORD>(r.threads, [](const DWORD &id) { return JsonObject().Number("id", id).str(); }));
  top.Raw("waits", JsonArray<host_core::ListedWait>(r.waits, [](const host_core::ListedWait &w) {
            return JsonObject().Text("service", w.service).str();
          }));
  out << top.str() << "\n";
}

// A built-in without a description is still listed, with a visible placeholder in both formats.
std::string DescriptionOf(const std::string &name) {
  const std::string description = DescriptionOfBuiltIn(name);
  return description.empty() ? "(no description)" : description;
}

}  // namespace

void WriteRegistered(std::ostream &out, ReportFormat format, const std::string &path, const Registered &registered) {
  if (format == ReportFormat::kJson)
    WriteRegisteredJson(out, path, registered);
  else
    WriteRegisteredText(out, path, registered);
}

// Built-ins are shown by what they do, so handlers and subscribers are left out. The form of a
// service appears in the JSON only.
void WriteBuiltIns(std::ostream &out, ReportFormat format, const CoreListing &builtIns) {
  if (format == ReportFormat::kJson) {
    JsonObject top;
    top.Raw("services", JsonArray<host_core::ListedService>(builtIns.services, [](const host_core::ListedService &s) {
              return JsonObject()
                  .Text("name", s.name)
                  .Text("form", s.form)
                  .Text("description", DescriptionOf(s.name))
                  .str();
            }));
    top.Raw("events", JsonArray<host_core::ListedEvent>(builtIns.events, [](const host_core::ListedEvent &e) {
              return JsonObject().Text("name", e.name).Text("description", DescriptionOf(e.name)).str();
            }));
    out << top.str() << "\n";
    return;
  }
  TextSection<host_core::ListedService>(
      out, "built-in services", builtIns.services,
      [](const host_core::ListedService &s) { return Padded(s.name, 30) + DescriptionOf(s.name); });
  // Name columns differ in width between the two sections, so descriptions line up within a
  // section but not across them.
  TextSection<host_core::ListedEvent>(out, "built-in events", builtIns.events, [](const host_core::ListedEvent &e) {
    return Padded(e.name, 34) + DescriptionOf(e.name);
  });
}
