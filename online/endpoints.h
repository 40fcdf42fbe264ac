#pragma once
// The requests the program sends to its vendor service: paths and URL builders.
// Every URL text goes through serviceUrl, the tolerant parser, as received.
#include <QString>
#include <QUrl>

namespace endpoints {

// Software API host.
inline constexpr char kSystemList[] = "/soft/uboot/v1/systemlist/";
inline constexpr char kCourseList[] = "/soft/uboot/v1/jclist/";
inline constexpr char kIndex[] = "/soft/uboot/v1/index/";
inline constexpr char kFeedback[] = "/soft/uboot/v1/feedback/";
inline constexpr char kUpdate[] = "/soft/uboot/v1/update/";
// Picture upload host.
inline constexpr char kUploadImage[] = "/api/softclient/v1/index.php?action=uploadimage";
// Statistics host.
inline constexpr char kStatsStart[] = "/api/soft/uboot/v1/userinfo/";
inline constexpr char kStatsMakeResult[] = "/api/soft/uboot/v1/umake/";
inline constexpr char kStatsSysDown[] = "/api/soft/uboot/v1/sysdown/";
inline constexpr char kStatsInstall[] = "/api/soft/uboot/v1/install/";
inline constexpr char kStatsUninstall[] = "/api/soft/uboot/v1/uninstall/";

QString systemListUrl();
QString courseListUrl();
QString indexUrl();
QString feedbackUrl();
QString uploadImageUrl();
// The update check carries the client version and no MAC.
QString updateUrl();
// statsBase + path + "?mac=..&utm_source=..&ver=.." + extra (already encoded).
QString statisticsUrl(const char* path, const QString& mac, const QString& extra = QString());
// "&sys=" + the entry id percent-encoded as a query value.
QString sysDownExtra(const QString& entryId);

QUrl serviceUrl(const QString& text);

}  // namespace endpoints
