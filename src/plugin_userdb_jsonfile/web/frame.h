// What every console page of the JSON user database shares: the buttons
// that post back through the console's "userdb_ctl", the list and form
// shapes, the refusal of a form with a message, the save that ends every
// change, and the address-uniqueness steps of the save handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/refusal.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/result.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"

namespace vorn::plugin_userdb_jsonfile::web {

using context::Context;
using elements::El;
using udb::LoadedJson;
using vorntypes::FormParams;

// A page: the database loaded for this request (the source's write lock is
// held until the page returns) and the posted fields other than "action"
// and "sub_action". The map is the page's own, so a handler can add
// "errMsg" to it and hand it to its form page.
using actionFunc =
    std::function<tk::Result(const Context&, LoadedJson&, FormParams)>;

// The error page for `err`, whose text goes only to the debug journal: the
// console's own.
using tk::TracedServerError;

// The value of `key`; a field that was not posted reads as empty.
std::string Posted(const FormParams& params, const std::string& key);
// The same in place.
using vorntypes::PostedRef;
// The same without surrounding white space.
std::string Trimmed(const FormParams& params, const std::string& key);
// What a form field shows: the posted value when the map holds the field
// (even empty), else `stored`.
std::string Shown(const FormParams& params, const std::string& key,
                  const std::string& stored);

// The record at a position a lookup by identifier answered; null for -1.
template <typename T>
const T* At(const structs::NullableList<T>& list, int64_t idx) {
  return idx < 0 ? nullptr : &list[static_cast<size_t>(idx)];
}
template <typename T>
T* At(structs::NullableList<T>& list, int64_t idx) {
  return idx < 0 ? nullptr : &list[static_cast<size_t>(idx)];
}

// A one-button form posting "userdb_ctl" with `params` and the routing
// fields "sub_action" = `page`, "SourceID" and "PluginName", which replace
// entries of the same names.
El MenuItem(const LoadedJson& db, const std::string& page,
            const std::string& label, FormParams params,
            const std::string& cls);
// The same; the browser asks `warning`, without its quotes, first.
El ConfirmedMenuItem(const LoadedJson& db, const std::string& page,
                     const std::string& label, FormParams params,
                     const std::string& warning, const std::string& cls);

// Removes every `id` from `list`; a list that does not hold it is left as
// it was, null included.
void RemoveID(structs::NullableList<std::string>& list, const std::string& id);

// A fresh map holding only the routing fields "PluginName" and "SourceID":
// what a list page gets after a change, or for a record that is gone.
FormParams Routing(const LoadedJson& db);

// The back button to the page `page` of the same database.
tk::BackAction BackTo(const LoadedJson& db, const std::string& page);

// A list of records: a table with one row per record, the row's buttons in
// its last cell, or the dark notice `none` when there are no rows; back to
// the main page, and the add button `add` in the side column.
struct ListRow {
  std::vector<El> cells;
  std::vector<El> buttons;
};
struct ListShape {
  std::string title;
  std::vector<std::string> headings;  // "Действие" is added last
  std::string none;
  El add;
};
tk::Result ListPage(const LoadedJson& db, ListShape shape,
                    std::vector<ListRow> rows);

// A form of one record: the red "errMsg" of `params` when it is not empty,
// then one form with the visible `fields`, the hidden `id` fields (the
// record's on edit forms), the routing fields with "sub_action" =
// `handler`, and the submit `submit`; back to the list page `list`, and
// `side` (the delete button of an edit form) in the side column.
struct FormShape {
  std::string title;
  std::vector<El> fields;
  FormParams id;
  std::string handler;
  std::string submit;
  std::string list;
  std::optional<El> side;
};
tk::Result FormPage(const LoadedJson& db, const FormParams& params,
                    FormShape shape);

// Refuses a posted form: `message` goes into "errMsg" of `params`, and the
// form page `form` shows it above the posted values. Nothing is changed.
tk::Result Refuse(const Context& ctx, LoadedJson& db, FormParams params,
                  const std::string& message, const actionFunc& form);
// The typed fields of a form, each with the label the form shows and the
// longest value it takes.
using Bounds = std::vector<commerr::BoundField>;

// Lets go of every value of `bounds` in `params` longer than its bound and
// says the first in "errMsg", unless a message is there already: a form
// page types nothing back past its bound, whoever posted it.
void DropLong(FormParams& params, const Bounds& bounds);

// Refuses, on `form`, a post with a value longer than its bound, before the
// handler reads any of it: the post may be as long as the body allows.
// None when every value fits; else `params` has gone into the refusal.
std::optional<tk::Result> RefuseLong(const Context& ctx, LoadedJson& db,
                                     FormParams& params, const Bounds& bounds,
                                     const actionFunc& form);

// Refuses a required field left empty: "<label> не может быть пустым".
tk::Result ErrSaveObjectEmptyField(const Context& ctx, const std::string& label,
                                   LoadedJson& db, FormParams params,
                                   const actionFunc& form);

// Ends a change: writes the whole database and answers the page `page`
// built from it with a fresh map of the routing fields and `fields`; a
// failed write is the error page, never the page as if stored, or, in a
// directory the server cannot write, the page that says so.
tk::Result SaveAndShow(const Context& ctx, LoadedJson& db,
                       const actionFunc& page, const FormParams& fields = {});

// A multi-line address field: one address a line, each trimmed, empty lines
// dropped; order and repeats stay. Spaces inside a line stay for the
// address check to refuse (two addresses on one line are not one address).
std::vector<std::string> AddressList(const std::string& text);
// The stored addresses as an address field shows them.
std::string AddressText(const std::vector<std::string>& addresses);

// A new record identifier: the 16 bytes of a random version-4 UUID as 32
// lower-case hexadecimal digits.
commerr::Result<std::string> NewID();

// One address-uniqueness step: a lookup answering the identifier of the
// record it finds (none: null), the message that refuses the form when it
// finds one, and whether the record being edited may be the one found.
struct AddressStep {
  std::function<const std::string*(const LoadedJson&, std::string_view)> lookup;
  std::string message;
  bool edited_passes = false;
};
using AddressSteps = std::vector<AddressStep>;

// The lookups of the address steps, by the identifier of what they find.
const std::string* UserByEmail(const LoadedJson& db, std::string_view email);
const std::string* UserByAlternate(const LoadedJson& db,
                                   std::string_view email);
const std::string* GroupByEmail(const LoadedJson& db, std::string_view email);
const std::string* GroupByAlternate(const LoadedJson& db,
                                    std::string_view email);
const std::string* RedirectByEmail(const LoadedJson& db,
                                   std::string_view email);

// Runs `primary_steps` for `primary`, then `alternate_steps` for each of
// `alternates` in order, and answers the message of the first step that
// finds a record, other than `edited` where the step lets it pass; none
// when every step passes. `edited` is the identifier of the record being
// changed, none for a new record.
std::optional<std::string> AddressClash(
    const LoadedJson& db, const std::string& primary,
    const std::vector<std::string>& alternates,
    const AddressSteps& primary_steps, const AddressSteps& alternate_steps,
    const std::optional<std::string>& edited);

}  // namespace vorn::plugin_userdb_jsonfile::web
