// Code 128 and QR code modules, and their PNG pictures for HTML.
#include <qrencode.h>

#include <QBuffer>
#include <QPainter>

#include <memory>

#include "model.h"

namespace zel::report::detail {

namespace {

// Bar and space widths of the 107 Code 128 symbols (the last is the stop).
constexpr const char* kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
// These index kPatterns and also enter the check sum as symbol values, so they must stay in step
// with the table's order.
constexpr int kStartB = 104, kStartC = 105, kStop = 106;
constexpr int kQuiet = 10;  // modules of blank on each side

// Widths alternate, starting with a bar: "212222" adds 2 dark, 1 light, 2 dark and so on, 11
// modules in all. The stop has seven widths, so it ends on a bar.
void Append(std::vector<bool>& bars, int symbol) {
  bool dark = true;
  for (const char* w = kPatterns[symbol]; *w; ++w, dark = !dark) bars.insert(bars.end(), *w - '0', dark);
}

}  // namespace

// One code set serves the whole text: an even count of digits packs two per symbol in set C;
// anything else, empty text included, uses set B. "1234" becomes 105, 12, 34, check 82 and 106,
// which makes 77 modules with the blank sides.
std::vector<bool> EncodeCode128(const QString& text) {
  std::vector<int> symbols;
  bool digits = !text.isEmpty() && text.size() % 2 == 0;
  for (QChar c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    symbols.push_back(kStartC);
    for (qsizetype i = 0; i < text.size(); i += 2)
      symbols.push_back((text[i].unicode() - '0') * 10 + (text[i + 1].unicode() - '0'));
  } else {
    symbols.push_back(kStartB);
    for (QChar c : text) {
      // Refusing other characters keeps the symbol value within 0 to 94, so Append stays inside
      // kPatterns.
      if (c.unicode() < 32 || c.unicode() > 126)
        Fail(QString("O código de barras não aceita o caractere \"%1\".").arg(c));
      symbols.push_back(c.unicode() - 32);
    }
  }
  int check = symbols[0];
  // The start symbol counts once, then each symbol times its position: for "1234", 105 + 1 * 12 +
  // 2 * 34 = 185, and 185 % 103 = 82.
  for (std::size_t i = 1; i < symbols.size(); ++i) check += static_cast<int>(i) * symbols[i];
  symbols.push_back(check % 103);
  symbols.push_back(kStop);
  std::vector<bool> bars(kQuiet, false);
  for (int s : symbols) Append(bars, s);
  bars.insert(bars.end(), kQuiet, false);
  return bars;
}

QrMatrix EncodeQr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  struct Free {
    void operator()(QRcode* q) const noexcept { QRcode_free(q); }
  };
  // Version 0 lets libqrencode pick the smallest size that holds the bytes at this correction
  // level.
  std::unique_ptr<QRcode, Free> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
  if (!code) Fail("O texto do QR Code é longo demais.");
  constexpr int kBorder = 4;
  QrMatrix m;
  m.size = code->width + 2 * kBorder;
  m.dark.assign(static_cast<std::size_t>(m.size) * m.size, false);
  // Only the low bit of a data byte is the module's colour. For a code 21 modules wide, m.size is
  // 29 and module (0, 0) lands at index 4 * 29 + 4 = 120.
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      m.dark[static_cast<std::size_t>(y + kBorder) * m.size + x + kBorder] = code->data[y * code->width + x] & 1;
  return m;
}

QImage BarcodeImage(const std::vector<bool>& bars, int moduleWidth, int height) {
  QImage img(static_cast<int>(bars.size()) * moduleWidth, height, QImage::Format_Grayscale8);
  // A new QImage holds uninitialised pixels, so the white must go down before the dark modules.
  img.fill(Qt::white);
  QPainter p(&img);
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (bars[i]) p.fillRect(static_cast<int>(i) * moduleWidth, 0, moduleWidth, height, Qt::black);
  return img;
}

QImage QrImage(const QrMatrix& qr, int moduleSize) {
  QImage img(qr.size * moduleSize, qr.size * moduleSize, QImage::Format_Grayscale8);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int y = 0; y < qr.size; ++y)
    for (int x = 0; x < qr.size; ++x)
      if (qr.dark[static_cast<std::size_t>(y) * qr.size + x])
        p.fillRect(x * moduleSize, y * moduleSize, moduleSize, moduleSize, Qt::black);
  return img;
}

// A null image, such as one of zero width, cannot be saved and ends in Fail.
QByteArray PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) Fail("Não foi possível gerar a imagem PNG.");
  return bytes;
}

}  // namespace zel::report::detail
