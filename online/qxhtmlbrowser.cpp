#include "online/qxhtmlbrowser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>

#include "online/bounded_image.h"
#include "online/cache_file.h"
#include "online/service_request.h"
#include "online/web_link.h"
#include "platform/files.h"

namespace {

constexpr char kIndexResource[] = "index";
constexpr char kErrorPage[] = "res/error.html";
constexpr char kPageProperty[] = "vostrelPage";
const char* const kPictureSuffixes[] = {".png", ".jpeg", ".jpg", ".gif"};

QString md5Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A page's document knows only the pictures this viewer fetched. For any
// other src the text layout would read a local file of that name itself;
// such a picture shows as missing instead, and nothing else is loaded.
class PageDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int type, const QUrl&) override {
    if (type != QTextDocument::ImageResource) return QVariant();
    static const QImage missing = [] {
      QImage broken(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
      if (broken.isNull()) {
        broken = QImage(1, 1, QImage::Format_ARGB32);
        broken.fill(Qt::transparent);
      }
      return broken;
    }();
    return missing;
  }
};

}  // namespace

const char QXHtmlBrowser::kImgPattern[] = "\\<img[^\\>]*src\\s*=\\s*\"([^\"]*)\"[^\\>]*\\>";
const char QXHtmlBrowser::kImageScheme[] = "images://";

QXHtmlBrowser::QXHtmlBrowser(QTextBrowser* served) : QObject(served), browser(served) {
  browser->setReadOnly(true);
  browser->setContextMenuPolicy(Qt::NoContextMenu);
  // Links are ours to load: the browser would otherwise try them as files.
  browser->setOpenLinks(false);
  browser->setOpenExternalLinks(false);
  connect(browser, &QTextBrowser::anchorClicked, this, &QXHtmlBrowser::onRequestUrl);
}

// The manager has no parent; replies still in flight go with it, unheard:
// the browser may already be half destroyed (this viewer is its child).
QXHtmlBrowser::~QXHtmlBrowser() {
  if (!manager) return;
  manager->disconnect(this);
  delete manager;
}

QNetworkAccessManager* QXHtmlBrowser::network() {
  if (!manager) {
    manager = new QNetworkAccessManager;
    connect(manager, &QNetworkAccessManager::finished, this, &QXHtmlBrowser::replyFinish);
  }
  return manager;
}

bool QXHtmlBrowser::cacheLookup(const QString& address, QString* path) const {
  *path = cachePathFor(address);
  return QFile::exists(*path);
}

// The viewer never creates the cache folder: without it nothing is cached.
bool QXHtmlBrowser::saveToCache(const QString& address, const QByteArray& bytes) const {
  if (bytes.isEmpty()) return false;
  return writeCacheFile(cachePathFor(address), bytes, QIODevice::Truncate);
}

void QXHtmlBrowser::load(const QString& address) {
  url = address;
  // Addresses come from the service: only web pages are fetched, never a
  // local file or another scheme the network library would open.
  if (!isWebLink(address)) {
    renderPage(QByteArray());
    return;
  }
  QString path;
  if (cacheLookup(address, &path)) {
    QFile file(path);
    renderPage(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    return;
  }
  pageReply = startServiceGet(network(), address, ReplyKind::Page);
}

void QXHtmlBrowser::replyFinish(QNetworkReply* reply) {
  const bool failed = reply->error() != QNetworkReply::NoError;
  const QByteArray body = reply->readAll();
  reply->deleteLater();

  if (reply == pageReply) {
    pageReply = nullptr;
    if (failed) {
      renderPage(QByteArray());
      return;
    }
    saveToCache(reply->url().toString(), body);
    renderPage(body);
  } else if (reply == imageReply) {
    imageReply = nullptr;
    const bool usable = !failed && imageSizeAcceptable(body);
    if (usable) saveToCache(reply->url().toString(), body);
    imageArrived(usable ? body : QByteArray());
    fetchNextPicture();
  }
}

void QXHtmlBrowser::renderPage(const QByteArray& bytes) {
  html = QString::fromUtf8(bytes);
  if (html.isEmpty()) {
    // The program's own page, never one of the current folder.
    QFile errorPage(QString::fromStdString(platform::programFilePath(kErrorPage)));
    if (!errorPage.open(QIODevice::ReadOnly)) return;  // the browser keeps what it showed
    html = QString::fromUtf8(errorPage.readAll());
  }

  // A new assembly: a picture still in flight for the old page is ignored.
  imageReply = nullptr;
  sources.clear();
  tags.clear();
  static const QRegularExpression img(QString::fromLatin1(kImgPattern),
                                      QRegularExpression::CaseInsensitiveOption |
                                          QRegularExpression::InvertedGreedinessOption);
  QRegularExpressionMatchIterator it = img.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    tags.append(m.captured(0));
    sources.append(m.captured(1));
  }
  fetchNextPicture();
}

// Takes sources until one names a picture we can fetch. Sources that are
// neither http:// addresses nor relative paths to a picture file (svg, data:,
// file://, "://...") drop their tag and stay in the page as they are.
bool QXHtmlBrowser::pickNextPicture(QString* pictureUrl) {
  while (!sources.isEmpty()) {
    currentSource = sources.takeFirst();
    if (currentSource.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
      *pictureUrl = currentSource;
      return true;
    }
    bool picture = false;
    for (const char* candidate : kPictureSuffixes) {
      if (currentSource.endsWith(QLatin1String(candidate), Qt::CaseInsensitive)) {
        suffix = QLatin1String(candidate);
        picture = true;
        break;
      }
    }
    if (!picture || currentSource.startsWith(QLatin1String("://")) ||
        currentSource.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
      if (!tags.isEmpty()) tags.removeFirst();
      continue;
    }
    *pictureUrl = resolveUrl(QUrl(url, QUrl::TolerantMode), currentSource);
    return true;
  }
  return false;
}

// One picture transfer at most is in flight; cached pictures are taken at
// once, in this loop, before the next is picked.
void QXHtmlBrowser::fetchNextPicture() {
  QString pictureUrl;
  while (pickNextPicture(&pictureUrl)) {
    QString path;
    if (!cacheLookup(pictureUrl, &path)) {
      imageReply = startServiceGet(network(), pictureUrl, ReplyKind::Picture);
      return;
    }
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    imageArrived(imageSizeAcceptable(bytes) ? bytes : QByteArray());
  }
  finishPage();
}

void QXHtmlBrowser::imageArrived(const QByteArray& bytes) {
  if (tags.isEmpty()) return;  // defensive: every picked source has its tag
  const QString tag = tags.takeFirst();
  if (!bytes.isEmpty()) {
    const QString name = QLatin1String(kImageScheme) + md5Hex(currentSource.toUtf8()) + suffix;
    QString newTag = tag;
    newTag.replace(currentSource, name, Qt::CaseSensitive);
    resources.insert(name, bytes);
    html.replace(tag, newTag, Qt::CaseSensitive);
  }
  // An empty picture leaves its tag as it was.
}

void QXHtmlBrowser::finishPage() {
  resources.insert(QLatin1String(kIndexResource), html.toUtf8());
  auto* document = new PageDocument(browser);
  for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
    if (it.key().startsWith(QLatin1String(kImageScheme)))
      document->addResource(QTextDocument::ImageResource, QUrl(it.key()), it.value());
  }
  document->setHtml(QString::fromUtf8(resources.value(QLatin1String(kIndexResource))));
  // The browser releases its own first document itself; pages this viewer
  // made before are released here.
  QTextDocument* old = browser->document();
  const bool oldIsOurs = old && old->property(kPageProperty).toBool();
  document->setProperty(kPageProperty, true);
  browser->setDocument(document);
  if (oldIsOurs) old->deleteLater();
  isLoaded = true;
}

void QXHtmlBrowser::onRequestUrl(const QUrl& link) {
  load(resolveUrl(QUrl(url, QUrl::TolerantMode), link.toString()));
}

QString QXHtmlBrowser::resolveUrl(const QUrl& pageUrl, const QString& reference) {
  QString s = pageUrl.host();
  if (pageUrl.port() != -1 && pageUrl.port() != 80) s += QLatin1Char(':') + QString::number(pageUrl.port());
  s += pageUrl.path();
  const int slash = s.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) s.truncate(slash);
  QString p = s + QLatin1Char('/') + reference;
  while (p.contains(QLatin1String("//"))) p.replace(QLatin1String("//"), QLatin1String("/"));
  return QStringLiteral("http://") + p;
}
