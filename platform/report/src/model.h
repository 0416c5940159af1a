// Inside the report engine: the parsed template, the data it is filled
// from, and the flat list of blocks both writers (painter and HTML) lay out.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <QByteArray>
#include <QSizeF>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zel/report/report.h"

class QPainter;
class QPaintDevice;

namespace zel::report::detail {

// ---- Template ----

enum class Align { kLeft, kCenter, kRight };

// A piece of text with placeholders: literal runs and references, each
// reference with its filters.
struct Filter {
  QString name;  // date, time, key, cnpj, cpf, doc, decimal, map, parens, upper
  QString arg;   // map name, or decimal places
};
struct Segment {
  bool literal = true;
  QString text;  // literal text, or the reference: "Dataset.Field", "Field" or "$Param"
  std::vector<Filter> filters;
  QString dataset;  // a reference split once: "Dataset" of "Dataset.Field", or empty
  QString field;    // "Field", or the parameter's name without "$"
};
using Expr = std::vector<Segment>;

struct Style {
  Align align = Align::kLeft;
  bool bold = false;
  double size = 0;  // points; 0 inherits the report's
};

enum class NodeKind { kText, kRow, kRule, kSpace, kImage, kBarcode, kQrCode, kEach, kIf, kPageBreak };
// kZero: a number equal to zero however written ("0", "0,00", "0.000",
// ",0"); kNotZero: a value that is not empty and is no such number.
enum class CondKind { kNotEmpty, kEmpty, kEquals, kNotEquals, kZero, kNotZero };

struct Cell {
  double widthPercent = 0;  // 0: an equal share of what the others leave
  Style style;
  Expr text;
};

struct Node {
  NodeKind kind = NodeKind::kText;
  Style style;
  Expr text;                            // kText; the value of kBarcode, kQrCode, kIf
  std::vector<Cell> cells;              // kRow
  bool dashed = false;                  // kRule
  double height = 0;                    // kSpace, kBarcode, kImage (0: by width), points
  double width = 0;                     // kImage, kBarcode, kQrCode (size), points; 0: default
  QString dataset;                      // kEach
  bool pageBreak = false;               // kEach: a new page before every record but the first
  CondKind cond = CondKind::kNotEmpty;  // kIf
  QString operand;                      // kIf equals / not-equals
  std::vector<Node> children;           // kEach, kIf
  int line = 0;                         // in the template file, for messages
};

enum class PageKind { kRoll, kA4 };

struct Template {
  PageKind page = PageKind::kRoll;
  double width = 0;   // points (roll: the paper width; A4: fixed)
  double margin = 0;  // points
  QString font;
  double size = 8;
  std::map<QString, QHash<QString, QString>> maps;
  std::vector<Node> body;
};

// Parses the template text; `name` is used in messages. Throws EOleException.
Template ParseTemplate(const std::string& xml, const std::string& name);

// ---- Data ----

struct Table;
struct Record {
  std::vector<std::pair<QString, QString>> fields;
  std::vector<Table> details;
  const QString* Find(const QString& field) const;
  const Table* Detail(const QString& name) const;
};
struct Table {
  QString name;
  std::vector<Record> rows;  // the writer's placeholder row (all values empty) left out
};

struct Data {
  std::vector<Table> tables;  // top level
  std::vector<std::pair<QString, QString>> params;
  const QString* Param(const QString& name) const;  // without letter case
};

// Throws EOleException on JSON that is not the data-sources layout.
Data ParseData(const std::string& json, const std::string& params);
// The same from the print data in memory; names are checked as in the JSON.
Data DataOf(const DataSets& sets, const std::string& params);

// ---- Codes ----

// Code 128 bars: true for a dark module, quiet zones included. Digits only
// and an even count use set C, anything else set B (printable ASCII).
// Throws EOleException for characters set B cannot hold.
std::vector<bool> EncodeCode128(const QString& text);

struct QrMatrix {
  int size = 0;            // modules a side, quiet zone included
  std::vector<bool> dark;  // size * size, row by row
};
QrMatrix EncodeQr(const QString& text);

// ---- Blocks: the template filled in ----

struct BlockCell {
  double widthPercent = 0;
  Style style;
  QString text;
};

struct Block {
  NodeKind kind = NodeKind::kText;  // never kEach / kIf
  Style style;
  QString text;
  std::vector<BlockCell> cells;
  bool dashed = false;
  double height = 0, width = 0;
  std::vector<bool> bars;               // kBarcode
  QrMatrix qr;                          // kQrCode
  std::shared_ptr<const QImage> image;  // kImage
};

struct Filled {
  const Template* tpl = nullptr;
  std::vector<Block> blocks;
};

// Walks the template over the data. `logo` is the loaded logo (null: none).
Filled Fill(const Template& tpl, const Data& data, std::shared_ptr<const QImage> logo);

// ---- Writers ----

struct LaidOut;  // pages of drawing items, in points
std::shared_ptr<LaidOut> Layout(const Filled& filled);
int PageCount(const LaidOut& laidOut);
// Page size in points.
QSizeF PageSize(const LaidOut& laidOut, int page);
// Draws one page in points; the caller scales the painter to its device.
void PaintPage(const LaidOut& laidOut, int page, QPainter& painter);
QByteArray WritePdf(const LaidOut& laidOut);
// Fails unless the Qt application has a font that draws the template's
// text: a platform without a font database draws every letter as a box.
void CheckFonts(const Template& tpl);
QImage RenderPage(const LaidOut& laidOut, int page, double dpi);

std::string WriteHtml(const Filled& filled);

QByteArray PngOf(const QImage& image);
QImage BarcodeImage(const std::vector<bool>& bars, int moduleWidth, int height);
QImage QrImage(const QrMatrix& qr, int moduleSize);

// ---- Windows ----
void ShowPreview(const LaidOut& laidOut);
// Edits the template file; returns when the window is closed. `data`, when
// not null, is what the template was opened with: a template is saved only
// when it reads and fills from it. Unsaved edits are discarded only when the
// user says so.
void ShowEditor(const std::string& templateFile, const Data* data);

[[noreturn]] void Fail(const QString& message);

}  // namespace zel::report::detail
