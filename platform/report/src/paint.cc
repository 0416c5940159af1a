// Lays the blocks out on pages in points and draws them with QPainter: PDF,
// printer and preview share this. Roll paper gets one page per page break,
// as tall as its content; A4 pages break where the next line does not fit.
#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QGlyphRun>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "model.h"

namespace zel::report::detail {

namespace {

constexpr double kMm = 72.0 / 25.4;
constexpr double kCellGap = 1.5;  // points between cells of a row

struct Item {
  enum Kind { kGlyphs, kRect, kLine, kImage } kind = kRect;
  QPointF pos;
  std::vector<QGlyphRun> runs;  // kGlyphs, relative to pos
  QRectF rect;                  // kRect, kLine (a horizontal line at rect.top()), kImage
  bool dashed = false;
  std::shared_ptr<const QImage> image;
};

struct Line {
  double height = 0;
  std::vector<QGlyphRun> runs;  // relative to the line's top left
};

// A device of 72 dots per inch: one unit is one point, for measuring.
const QImage& MeasureDevice() {
  static const QImage device = [] {
    QImage img(1, 1, QImage::Format_RGB32);
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    return img;
  }();
  return device;
}

QFont FontOf(const Template& tpl, const Style& s) {
  QFont f(tpl.font);
  f.setPointSizeF(s.size > 0 ? s.size : tpl.size);
  f.setBold(s.bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  // No ligatures: "fi" drawn as one glyph reads back from the PDF as U+FB01,
  // and a search for "fisco" would not find it.
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

std::vector<Line> BreakText(QString text, const QFont& font, double width, Align align) {
  text.replace('\n', QChar::LineSeparator);
  text.replace('\t', ' ');
  for (QChar& c : text)
    if (c.unicode() < 32) c = ' ';
  std::vector<Line> lines;
  if (text.isEmpty()) text = " ";  // an empty text still takes its line
  QTextLayout layout(text, font, &MeasureDevice());
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  double y = 0;
  for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
    l.setLineWidth(width);
    l.setPosition(QPointF(0, y));
    y += l.height();
  }
  layout.endLayout();
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine l = layout.lineAt(i);
    double dx = 0;
    if (align == Align::kCenter) dx = (width - l.naturalTextWidth()) / 2;
    else if (align == Align::kRight) dx = width - l.naturalTextWidth();
    Line out;
    out.height = l.height();
    for (QGlyphRun run : l.glyphRuns()) {
      QList<QPointF> pos = run.positions();
      for (QPointF& p : pos) p += QPointF(dx, -l.y());
      run.setPositions(pos);
      out.runs.push_back(std::move(run));
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

}  // namespace

struct LaidOut {
  struct Page {
    double height = 0;
    std::vector<Item> items;
  };
  double width = 0;
  std::vector<Page> pages;
};

namespace {

constexpr double kMaxPageHeight = 14400;

class Layouter {
 public:
  explicit Layouter(const Template& tpl) : tpl_(tpl) {
    out_ = std::make_shared<LaidOut>();
    out_->width = tpl.width;
    content_ = tpl.width - 2 * tpl.margin;
    NewPage();
  }

  std::shared_ptr<LaidOut> Run(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) Place(b);
    Finish();
    return out_;
  }

 private:
  bool Roll() const { return tpl_.page == PageKind::kRoll; }
  double Bottom() const { return 297 * kMm - tpl_.margin; }

  void NewPage() {
    if (!out_->pages.empty()) Finish();
    out_->pages.emplace_back();
    y_ = tpl_.margin;
  }
  void Finish() {
    LaidOut::Page& p = out_->pages.back();
    p.height = Roll() ? std::min(std::max(y_ + tpl_.margin, 30 * kMm), kMaxPageHeight) : 297 * kMm;
  }
  // Makes room for `h` points on the page: an A4 page ends at its bottom, a
  // roll where PDF readers stop (14,400 units, 200 inches; taller pages
  // are cut or refused), and the coupon goes on on a page of its own.
  void Room(double h) {
    const double bottom = Roll() ? kMaxPageHeight - tpl_.margin : Bottom();
    if (y_ + h > bottom && y_ > tpl_.margin + 0.01) NewPage();
  }
  std::vector<Item>& Items() { return out_->pages.back().items; }

  // One font per style and the line of an empty text per font: a long
  // extract has thousands of cells, many of them empty.
  const QFont& Font(const Style& s) {
    const auto key = std::make_pair(s.size, s.bold);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) it = fonts_.emplace(key, FontOf(tpl_, s)).first;
    return it->second;
  }
  std::vector<Line> Break(const QString& text, const Style& s, double width) {
    const QFont& font = Font(s);
    bool blank = true;  // nothing but spaces: one empty line
    for (QChar c : text)
      if (c != QChar(' ')) {
        blank = false;
        break;
      }
    if (!blank) {
      // The same text in the same cell lays out the same: labels and
      // repeated values of a long extract are shaped once.
      auto key = std::make_tuple(s.size, s.bold, static_cast<int>(s.align), width, text);
      auto it = broken_.find(key);
      if (it == broken_.end()) it = broken_.emplace(std::move(key), BreakText(text, font, width, s.align)).first;
      return it->second;
    }
    const auto key = std::make_pair(s.size, s.bold);
    auto it = blankHeight_.find(key);
    if (it == blankHeight_.end()) {
      const std::vector<Line> one = BreakText(QString(), font, width, s.align);
      it = blankHeight_.emplace(key, one.empty() ? 0.0 : one.front().height).first;
    }
    Line l;
    l.height = it->second;
    return {l};
  }

  void Place(const Block& b) {
    const double x0 = tpl_.margin;
    switch (b.kind) {
      case NodeKind::kText:
        for (Line& l : Break(b.text, b.style, content_)) {
          Room(l.height);
          Item it;
          it.kind = Item::kGlyphs;
          it.pos = QPointF(x0, y_);
          it.runs = std::move(l.runs);
          Items().push_back(std::move(it));
          y_ += l.height;
        }
        break;
      case NodeKind::kRow: {
        double fixed = 0;
        int free = 0;
        for (const BlockCell& c : b.cells) {
          fixed += c.widthPercent;
          if (c.widthPercent <= 0) ++free;
        }
        const double share = free ? std::max(0.0, 100 - fixed) / free : 0;
        const double gaps = kCellGap * (b.cells.size() - 1);
        std::vector<Item> cells;
        double x = x0, height = 0;
        for (const BlockCell& c : b.cells) {
          const double w = (content_ - gaps) * (c.widthPercent > 0 ? c.widthPercent : share) / 100;
          double cy = 0;
          for (Line& l : Break(c.text, c.style, std::max(w, 1.0))) {
            Item it;
            it.kind = Item::kGlyphs;
            it.pos = QPointF(x, cy);
            it.runs = std::move(l.runs);
            cells.push_back(std::move(it));
            cy += l.height;
          }
          height = std::max(height, cy);
          x += w + kCellGap;
        }
        Room(height);
        Items().push_back(JoinedRow(cells, QPointF(x0, y_)));
        y_ += height;
        break;
      }
      case NodeKind::kRule: {
        Room(4);
        Item it;
        it.kind = Item::kLine;
        it.rect = QRectF(x0, y_ + 2, content_, 0);
        it.dashed = b.dashed;
        Items().push_back(std::move(it));
        y_ += 4;
        break;
      }
      case NodeKind::kSpace: y_ += b.height; break;
      case NodeKind::kPageBreak: NewPage(); break;
      case NodeKind::kImage: {
        const QImage& img = *b.image;
        double w = b.width > 0 ? std::min(b.width, content_) : std::min(content_, img.width() * 0.75);
        double h = img.width() > 0 ? w * img.height() / img.width() : 0;
        if (!Roll() && h > Bottom() - tpl_.margin) {
          h = Bottom() - tpl_.margin;
          w = h * img.width() / std::max(1, img.height());
        }
        Room(h);
        double x = x0;
        if (b.style.align == Align::kCenter) x += (content_ - w) / 2;
        else if (b.style.align == Align::kRight) x += content_ - w;
        Item it;
        it.kind = Item::kImage;
        it.rect = QRectF(x, y_, w, h);
        it.image = b.image;
        Items().push_back(std::move(it));
        y_ += h;
        break;
      }
      case NodeKind::kBarcode: {
        const double width = b.width > 0 ? std::min(b.width, content_) : content_;
        const double module = width / b.bars.size();
        const double x = x0 + (content_ - width) / 2;
        Room(b.height);
        for (std::size_t i = 0; i < b.bars.size();) {
          if (!b.bars[i]) {
            ++i;
            continue;
          }
          std::size_t j = i;
          while (j < b.bars.size() && b.bars[j]) ++j;
          Item it;
          it.rect = QRectF(x + i * module, y_, (j - i) * module, b.height);
          Items().push_back(std::move(it));
          i = j;
        }
        y_ += b.height;
        break;
      }
      case NodeKind::kQrCode: {
        const double size = std::min(b.width, content_);
        const double module = size / b.qr.size;
        const double x = x0 + (content_ - size) / 2;
        Room(size);
        for (int r = 0; r < b.qr.size; ++r) {
          for (int c = 0; c < b.qr.size;) {
            if (!b.qr.dark[static_cast<std::size_t>(r) * b.qr.size + c]) {
              ++c;
              continue;
            }
            int e = c;
            while (e < b.qr.size && b.qr.dark[static_cast<std::size_t>(r) * b.qr.size + e]) ++e;
            Item it;
            it.rect = QRectF(x + c * module, y_ + r * module, (e - c) * module, module);
            Items().push_back(std::move(it));
            c = e;
          }
        }
        y_ += size;
        break;
      }
      case NodeKind::kEach:
      case NodeKind::kIf: break;
    }
  }

  // A row's cells as one item at `at`, their runs joined while the font
  // stays the same: the PDF writer begins a text object, with its font and
  // brush, for every run it is given, and a row has one or more per cell.
  // The glyphs, their places and their order are the cells'.
  static Item JoinedRow(std::vector<Item>& cells, QPointF at) {
    Item row;
    row.kind = Item::kGlyphs;
    row.pos = at;
    for (Item& cell : cells) {
      const QPointF shift = cell.pos - QPointF(at.x(), 0);
      for (QGlyphRun& run : cell.runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions) p += shift;
        if (!row.runs.empty() && row.runs.back().rawFont() == run.rawFont() && row.runs.back().flags() == run.flags()) {
          QGlyphRun& last = row.runs.back();
          last.setGlyphIndexes(last.glyphIndexes() + run.glyphIndexes());
          last.setPositions(last.positions() + positions);
        } else {
          run.setPositions(positions);
          row.runs.push_back(std::move(run));
        }
      }
    }
    return row;
  }

  const Template& tpl_;
  std::map<std::pair<double, bool>, QFont> fonts_;
  std::map<std::pair<double, bool>, double> blankHeight_;
  std::map<std::tuple<double, bool, int, double, QString>, std::vector<Line>> broken_;
  std::shared_ptr<LaidOut> out_;
  double content_ = 0;
  double y_ = 0;
};

}  // namespace

std::shared_ptr<LaidOut> Layout(const Filled& filled) { return Layouter(*filled.tpl).Run(filled.blocks); }

int PageCount(const LaidOut& laidOut) { return static_cast<int>(laidOut.pages.size()); }

QSizeF PageSize(const LaidOut& laidOut, int page) { return {laidOut.width, laidOut.pages[page].height}; }

void PaintPage(const LaidOut& laidOut, int page, QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Item& it : laidOut.pages[page].items) {
    switch (it.kind) {
      case Item::kGlyphs:
        painter.setPen(Qt::black);
        for (const QGlyphRun& run : it.runs) painter.drawGlyphRun(it.pos, run);
        break;
      case Item::kRect: painter.fillRect(it.rect, Qt::black); break;
      case Item::kLine: {
        QPen pen(Qt::black, 0.6);
        if (it.dashed) pen.setDashPattern({4, 3});
        painter.setPen(pen);
        painter.drawLine(it.rect.topLeft(), it.rect.topRight());
        break;
      }
      case Item::kImage:
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(it.rect, *it.image);
        break;
    }
  }
}

void CheckFonts(const Template& tpl) {
  // Asked once per font for the life of the application.
  static std::mutex mutex;
  static std::set<QString> readable;
  {
    const std::lock_guard lock(mutex);
    if (readable.count(tpl.font)) return;
  }
  // Without a font database Qt still hands out a font: one box, the same
  // glyph, for every character.
  const QRawFont raw = QRawFont::fromFont(FontOf(tpl, Style{}));
  bool drawn = raw.isValid() && !QFontDatabase::families().isEmpty();
  if (drawn) {
    const QList<quint32> glyphs =
        raw.glyphIndexesForString("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$,./-");
    const std::set<quint32> distinct(glyphs.begin(), glyphs.end());
    drawn = distinct.size() == static_cast<std::size_t>(glyphs.size()) && !distinct.count(0);
  }
  if (!drawn)
    Fail(QString("O Qt deste programa não tem fontes (plataforma \"%1\"): o extrato sairia sem texto legível e não "
                 "foi gerado.")
             .arg(QGuiApplication::platformName()));
  const std::lock_guard lock(mutex);
  readable.insert(tpl.font);
}

QByteArray WritePdf(const LaidOut& laidOut) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);
  writer.setCreator("zelCFeSat");
  writer.setTitle("Extrato do CF-e-SAT");
  auto size = [&](int page) {
    return QPageSize(PageSize(laidOut, page), QPageSize::Point, QString(), QPageSize::ExactMatch);
  };
  writer.setPageLayout(QPageLayout(size(0), QPageLayout::Portrait, QMarginsF()));
  QPainter painter;
  if (!painter.begin(&writer)) Fail("Não foi possível iniciar o arquivo PDF.");
  for (int p = 0; p < PageCount(laidOut); ++p) {
    if (p > 0) {
      writer.setPageLayout(QPageLayout(size(p), QPageLayout::Portrait, QMarginsF()));
      writer.newPage();
    }
    PaintPage(laidOut, p, painter);
  }
  if (!painter.end()) Fail("Não foi possível concluir o arquivo PDF.");
  return bytes;
}

QImage RenderPage(const LaidOut& laidOut, int page, double dpi) {
  const QSizeF pt = PageSize(laidOut, page);
  QImage img(static_cast<int>(std::ceil(pt.width() * dpi / 72)), static_cast<int>(std::ceil(pt.height() * dpi / 72)),
             QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter painter(&img);
  painter.scale(dpi / 72, dpi / 72);
  PaintPage(laidOut, page, painter);
  return img;
}

}  // namespace zel::report::detail
