// What the calendar pages share: the posted values they read and the page
// pieces they build alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ctl_ng/actions/cals/cals.h"
#include "lib/commerr/commerr.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::actions::cals {

using elements::El;

// The labels of the week counts, on the calendar forms and the settings.
inline constexpr char kFromWeeksLabel[] =
    "Не отображать события старше N недель";
inline constexpr char kToWeeksLabel[] = "Не отображать события новее N недель";

// The posted value of `key` in place, empty when it was not posted.
using vorntypes::PostedRef;
// The posted "cal_name", empty when it is longer than any calendar's name.
const std::string& CalName(const Params& params);
// What the pages of one calendar hand on from page to page: "cal_id",
// "cal_name" (CalName), "mail_domain" = the session's Domain and a posted
// "user_email"; nothing else that was posted.
Params Carried(const Session& session, const Params& params);
// The refusal of a calendar's name longer than any ("Название"), empty
// when it fits.
std::string LongName(const std::string& name);
// The posted "cal_id" as a decimal number with an optional sign.
commerr::Result<int64_t> CalId(const Params& params);

// `form` as a line of the side column, as wide as its console's column.
El SideLine(const Session& session, El form);
// A form posting `action` to `path`, holding `children` after the action.
El PostForm(const std::string& path, const std::string& action,
            std::vector<El> children, Params attrs = {});
// A table in the middle of the page: `header` cells (none when empty) over
// the rows.
El CentredTable(const std::vector<std::string>& header, std::vector<El> rows,
                const std::string& extra_style = "");
// The last row of a form: an empty cell, then `hidden` and the submit.
El SubmitRow(const std::string& label, const Params& hidden);
// A list of link-styled buttons posting (action, label) with `params`.
El LinkList(const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& entries,
            const Params& params);
// A dark alert holding `text`.
El Empty(const std::string& text);

// The page of a calendar's form: the red alert of `refusal` when it is not
// empty, then `rows` posting `action` with the session's "mail_domain";
// "Назад" leads to the calendar list with what is carried (Carried).
tk::Result CalendarForm(const Session& session, const Params& params,
                        const std::string& action, std::string title,
                        std::vector<El> rows, const std::string& refusal = "");

// The form rows of a calendar's fields: its name when `name` is given, the
// free/busy flag and the two week counts.
commerr::Result<std::vector<El>> CalendarRows(const std::string* name,
                                              bool allow_fb, int64_t from,
                                              int64_t to);

}  // namespace vorn::ctl_ng::actions::cals
