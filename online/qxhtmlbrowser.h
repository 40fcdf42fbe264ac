#pragma once
// Shows a web page of the vendor's site inside a QTextBrowser, which cannot
// fetch over HTTP itself: downloads the page, then its pictures one at a time,
// keeps each picture as an "images://" resource of the document and rewrites
// the img tags to those names. Pages and pictures are cached on disk (see
// cache_file.h) and never fetched twice. Links clicked in the page load the
// same way, relative to the current page.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTextBrowser;

class QXHtmlBrowser : public QObject {
  Q_OBJECT

 public:
  // The viewer becomes a child of the browser it serves.
  explicit QXHtmlBrowser(QTextBrowser* browser);
  ~QXHtmlBrowser() override;

  // Shows the page at url: from the cache, or fetched.
  void load(const QString& url);

  // True once a document has been handed to the browser.
  bool loaded() const { return isLoaded; }

  // "http://" + host[:port unless 80] + the page's folder + "/" + reference,
  // with every "//" after the scheme collapsed.
  static QString resolveUrl(const QUrl& pageUrl, const QString& reference);

  // The pattern that finds img tags; the first capture is the src value.
  static const char kImgPattern[];
  // Name prefix of the picture resources handed to the document.
  static const char kImageScheme[];

 public slots:
  void onRequestUrl(const QUrl& link);
  void replyFinish(QNetworkReply* reply);

 private:
  bool cacheLookup(const QString& url, QString* path) const;
  bool saveToCache(const QString& url, const QByteArray& bytes) const;
  QNetworkAccessManager* network();
  void renderPage(const QByteArray& bytes);
  void fetchNextPicture();
  bool pickNextPicture(QString* pictureUrl);
  void imageArrived(const QByteArray& bytes);
  void finishPage();

  QTextBrowser* browser;
  QString url;
  QMap<QString, QByteArray> resources;
  bool isLoaded = false;
  QNetworkReply* pageReply = nullptr;
  QNetworkReply* imageReply = nullptr;
  QNetworkAccessManager* manager = nullptr;
  QString html;
  QStringList sources;
  QStringList tags;
  QString currentSource;
  QString suffix;
};
