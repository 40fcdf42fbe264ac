#include "online/service_settings.h"

namespace {
ServiceSettings& active() {
  static ServiceSettings settings = ServiceSettings::builtIn();
  return settings;
}
}  // namespace

ServiceSettings ServiceSettings::builtIn() {
  ServiceSettings s;
  s.apiBase = QStringLiteral(VOSTREL_API_BASE);
  s.statsBase = QStringLiteral(VOSTREL_STATS_BASE);
  s.uploadBase = QStringLiteral(VOSTREL_UPLOAD_BASE);
  s.siteOrigin = QStringLiteral(VOSTREL_SITE_ORIGIN);
  s.clientVersion = QStringLiteral(VOSTREL_CLIENT_VERSION);
  s.utmSource = QStringLiteral(VOSTREL_UTM_SOURCE);
  return s;
}

const ServiceSettings& ServiceSettings::current() { return active(); }

void ServiceSettings::replaceForTesting(const ServiceSettings& settings) { active() = settings; }
