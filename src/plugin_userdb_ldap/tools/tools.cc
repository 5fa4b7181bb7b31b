/*
 * Keeps each source's settings as separate entries in the settings store and converts between
 * them, the posted form and the settings record. One field table drives reading, storing and
 * deleting, so the three cover the same fields; CacheTTL is handled beside it because of its lower
 * limit. A list of source identifiers decides which sources exist: storing adds to it, deleting
 * removes from it, and reading refuses a source that is not on it.
 */
#include "plugin_userdb_ldap/tools/tools.h"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <variant>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"

namespace vorn::plugin_userdb_ldap::tools {
namespace {

using structs::LdapConnectionParams;
using P = LdapConnectionParams;

// Every field but CacheTTL, in the order in which they are read, stored and
// deleted.
struct TextField {
  // Serves both as the last part of the settings key and as the item's name in the posted form, so
  // renaming it would cut off values already stored.
  const char* name;
  // A pointer to member, applied to a record as params.*(f->member), so that one loop can fill
  // differently named fields.
  std::string P::*member;
};
struct BoolField {
  const char* name;
  bool P::*member;
};
struct ListField {
  const char* name;
  std::vector<std::string> P::*member;
};
using Field = std::variant<TextField, BoolField, ListField>;

// A setting missing from this table is neither read nor stored nor deleted. The alternative chosen
// for an entry decides which store call is used and how posted text is converted.
const std::vector<Field>& Fields() {
  static const auto* fields = new std::vector<Field>{
      TextField{"UserQuotaAttr", &P::UserQuotaAttr},
      TextField{"UserRDNAttr", &P::UserRDNAttr},
      TextField{"AliasObjectclass", &P::AliasObjectclass},
      TextField{"AliasMailAttr", &P::AliasMailAttr},
      TextField{"AliasRedirectAttr", &P::AliasRedirectAttr},
      TextField{"AlternateMailAttr", &P::AlternateMailAttr},
      TextField{"MemberofAttr", &P::MemberofAttr},
      TextField{"UserMailAttr", &P::UserMailAttr},
      TextField{"UserObjectclass", &P::UserObjectclass},
      TextField{"GroupObjectclass", &P::GroupObjectclass},
      TextField{"GroupMemberAttr", &P::GroupMemberAttr},
      BoolField{"GroupMemberDn", &P::GroupMemberDn},
      TextField{"GroupNameAttr", &P::GroupNameAttr},
      TextField{"GroupMailAttr", &P::GroupMailAttr},
      TextField{"MasterUserGroup", &P::MasterUserGroup},
      TextField{"MasterUserGroupNameAttr", &P::MasterUserGroupNameAttr},
      ListField{"ConnectURIs", &P::ConnectURIs},
      TextField{"ConnectBindDN", &P::ConnectBindDN},
      TextField{"ConnectPassword", &P::ConnectPassword},
      TextField{"ConnectBaseDN", &P::ConnectBaseDN},
      BoolField{"EmailAlternate", &P::EmailAlternate},
      BoolField{"EmailRedirect", &P::EmailRedirect},
      BoolField{"EmailGroups", &P::EmailGroups},
      TextField{"GALObjectsFilter", &P::GALObjectsFilter},
      TextField{"GALUserNameAttr", &P::GALUserNameAttr},
      TextField{"GALUserEmailAttr", &P::GALUserEmailAttr},
      TextField{"GALUserPhoneAttr", &P::GALUserPhoneAttr},
      TextField{"GALUserPhotoAttr", &P::GALUserPhotoAttr},
      TextField{"GALUserBirthdayAttr", &P::GALUserBirthdayAttr},
      TextField{"GALUserAddressAttr", &P::GALUserAddressAttr},
      TextField{"GALUserOrganizationAttr", &P::GALUserOrganizationAttr},
      TextField{"GALUserRoleAttr", &P::GALUserRoleAttr},
      TextField{"GALGroupNameAttr", &P::GALGroupNameAttr},
      TextField{"GALGroupEmailAttr", &P::GALGroupEmailAttr},
      TextField{"GALAliasNameAttr", &P::GALAliasNameAttr},
      TextField{"GALAliasEmailAttr", &P::GALAliasEmailAttr},
  };
  return *fields;
}

const char* FieldName(const Field& field) {
  // One generic lambda serves all the alternatives because each has a member called name.
  return std::visit([](const auto& f) { return f.name; }, field);
}

// A field absent from the form counts as empty text. For a checkbox that means false, and for most
// text fields it means that the stored value is cleared.
std::string Posted(const vorntypes::FormParams& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

bool PostedBool(const std::string& text) {
  return text == "on" || text == "1" || text == "yes";
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    // Without a further line feed, end is npos and the length is far too large; substr cuts it to
    // the rest of the text. Thus "a\n\nb" gives "a", "" and "b", and empty text gives one empty
    // piece.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Trims the pieces and drops those left empty, including a carriage return on its own.
  return helpers::StringSliceWoSpaces(lines);
}

}  // namespace

// For the root "plugins|1|ldapUserDB" this is "plugins|1|ldapUserDB|SourceIDs".
std::string SourceIDsKey(const std::string& root) {
  return fmt::format("{}|SourceIDs", root);
}

// With source "src1" and field "CacheTTL" the key is "plugins|1|ldapUserDB|src1|CacheTTL".
std::string FieldKey(const std::string& root, const std::string& source_id,
                     const std::string& field) {
  return fmt::format("{}|{}|{}", root, source_id, field);
}

commerr::Result<LdapConnectionParams> GetSettings(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id) {
  // The list has to be asked first: fields never stored read as defaults, so an unknown source
  // would otherwise look like a valid one with blank settings.
  if (!vornfuncs::StrListContains(ctx, SourceIDsKey(root), source_id)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchID));
  }
  LdapConnectionParams params;
  // The first read that raises ends the block, and the partly filled record is given up in favour
  // of the error.
  commerr::Error err = noerrors::PanicToError([&] {
    // The limit is applied on reading as well as on storing, so a lower value written to the store
    // by other means still comes out as 10.
    params.CacheTTL = std::max(
        kMinCacheTTL,
        vornfuncs::MustGetInt(ctx, FieldKey(root, source_id, "CacheTTL")));
    for (const Field& field : Fields()) {
      std::string key = FieldKey(root, source_id, FieldName(field));
      if (const auto* f = std::get_if<TextField>(&field)) {
        params.*(f->member) = vornfuncs::MustGetString(ctx, key);
      } else if (const auto* f = std::get_if<BoolField>(&field)) {
        params.*(f->member) = vornfuncs::MustGetBool(ctx, key);
      } else {
        params.*(std::get<ListField>(field).member) =
            vornfuncs::MustGetStringList(ctx, key);
      }
    }
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return params;
}

commerr::Error StoreSettings(const context::Context& ctx,
                             const std::string& root,
                             const std::string& source_id,
                             const vorntypes::FormParams& form) {
  commerr::Error err = noerrors::PanicToError([&] {
    // Checking first keeps an identifier from being listed twice when an existing source is saved
    // again.
    if (!vornfuncs::StrListContains(ctx, SourceIDsKey(root), source_id)) {
      vornfuncs::StringListMustAppend(ctx, SourceIDsKey(root), source_id);
    }
  });
  if (err) return err;
  auto ttl = vornsettings::base::ParseInt64(Posted(form, "CacheTTL"));
  // Returns before a field is written, so a bad lifetime leaves the stored values as they were;
  // the identifier has been listed by then and stays so.
  if (!ttl) return commerr::Trace(ttl.error());
  err = noerrors::PanicToError([&] {
    vornfuncs::MustSetInt(ctx, FieldKey(root, source_id, "CacheTTL"),
                          std::max(kMinCacheTTL, *ttl));
    for (const Field& field : Fields()) {
      std::string name = FieldName(field);
      std::string key = FieldKey(root, source_id, name);
      std::string text = Posted(form, name);
      if (std::holds_alternative<TextField>(field)) {
        // The form never shows the stored password, so empty text means that it was not retyped.
        // It also means that a stored password cannot be cleared by posting an empty one.
        if (name == "ConnectPassword" && text.empty()) continue;
        vornfuncs::MustSetString(ctx, key, text);
      } else if (std::holds_alternative<BoolField>(field)) {
        vornfuncs::MustSetBool(ctx, key, PostedBool(text));
      } else {
        auto& settings = *vorntypes::CtxValues(ctx).Settings;
        if (commerr::Error set_err =
                settings.SetStringList(ctx, key, SplitLines(text))) {
          // SetStringList returns its error where the Must functions raise, so it is raised here
          // to end the loop the same way and reach the same check.
          noerrors::Raise(set_err);
        }
      }
    }
  });
  if (err) return commerr::Trace(err);
  return {};
}

commerr::Error DeleteSettings(const context::Context& ctx,
                              const std::string& root,
                              const std::string& source_id) {
  // Unlike reading, this returns the bare error without a trace.
  if (!vornfuncs::StrListContains(ctx, SourceIDsKey(root), source_id)) {
    return plugin_errors::ErrNoSuchSourceID;
  }
  commerr::Error err = noerrors::PanicToError([&] {
    // The identifier goes first, so if a later deletion fails, the source already counts as gone
    // and is not read with half its fields.
    vornfuncs::StringListMustExclude(ctx, SourceIDsKey(root), source_id);
    // CacheTTL is not in the field table and needs its own deletion.
    vornfuncs::MustDel(ctx, FieldKey(root, source_id, "CacheTTL"));
    for (const Field& field : Fields()) {
      vornfuncs::MustDel(ctx, FieldKey(root, source_id, FieldName(field)));
    }
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::plugin_userdb_ldap::tools
