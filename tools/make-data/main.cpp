// tessaline_make_data OUT_DIR
//
// Draws the pictures that ship beside the program, all of them our own:
//   HAND-M.CUR              the hand pointer shown over the buttons
//   drag.ico                the pointer shown while a list row is dragged
//   icons/tessaline-N.png   the program icon at 32, 48, 128 and 256 pixels
//   icons/tessaline.ico     the same four images in one icon file
// Only shapes are drawn (no text, no fonts), so the output depends on
// nothing but this file and Qt's rasteriser.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <vector>

namespace {

void Put16(QByteArray& out, int v) {
  out.append(static_cast<char>(v & 0xff));
  out.append(static_cast<char>((v >> 8) & 0xff));
}
void Put32(QByteArray& out, quint32 v) {
  Put16(out, static_cast<int>(v & 0xffff));
  Put16(out, static_cast<int>(v >> 16));
}

// An icon-file entry as a DIB: BITMAPINFOHEADER with the doubled height,
// bottom-up colour rows (32-bit BGRA, or 24-bit BGR), then the AND mask.
QByteArray Dib(const QImage& source, bool with_alpha) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  const int bpp = with_alpha ? 32 : 24;
  const int stride = ((w * bpp + 31) / 32) * 4;
  const int mask_stride = ((w + 31) / 32) * 4;
  QByteArray out;
  Put32(out, 40);
  Put32(out, static_cast<quint32>(w));
  Put32(out, static_cast<quint32>(h * 2));
  Put16(out, 1);
  Put16(out, bpp);
  Put32(out, 0);
  Put32(out, static_cast<quint32>((stride + mask_stride) * h));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray line;
    for (int x = 0; x < w; ++x) {
      line.append(static_cast<char>(qBlue(row[x])));
      line.append(static_cast<char>(qGreen(row[x])));
      line.append(static_cast<char>(qRed(row[x])));
      if (with_alpha) line.append(static_cast<char>(qAlpha(row[x])));
    }
    line.append(QByteArray(stride - line.size(), '\0'));
    out.append(line);
  }
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray line(mask_stride, '\0');
    for (int x = 0; x < w; ++x) {
      if (qAlpha(row[x]) < 128)
        line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(line);
  }
  return out;
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

struct Entry {
  int size;
  QByteArray data;
  int hotspot_x = 0, hotspot_y = 0;  // cursors
  int bits = 32;
};

// type 1: icon, 2: cursor.
QByteArray IconFile(int type, const std::vector<Entry>& entries) {
  QByteArray out;
  Put16(out, 0);
  Put16(out, type);
  Put16(out, static_cast<int>(entries.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(entries.size());
  for (const Entry& e : entries) {
    out.append(static_cast<char>(e.size >= 256 ? 0 : e.size));
    out.append(static_cast<char>(e.size >= 256 ? 0 : e.size));
    out.append('\0');
    out.append('\0');
    if (type == 2) {
      Put16(out, e.hotspot_x);
      Put16(out, e.hotspot_y);
    } else {
      Put16(out, 1);
      Put16(out, e.bits);
    }
    Put32(out, static_cast<quint32>(e.data.size()));
    Put32(out, offset);
    offset += static_cast<quint32>(e.data.size());
  }
  for (const Entry& e : entries) out.append(e.data);
  return out;
}

QImage Canvas(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// A pointing hand: index finger up, three folded fingers, the thumb on the
// left. The fingertip is the hotspot.
QImage DrawHand(QPoint* hotspot) {
  QImage image = Canvas(32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath hand;
  hand.moveTo(10, 2);
  hand.cubicTo(11.5, 0.5, 13.5, 0.5, 14, 2.5);   // fingertip
  hand.lineTo(14, 13);                           // index finger
  hand.cubicTo(15, 11.5, 17.5, 11.5, 18, 13.5);  // middle knuckle
  hand.cubicTo(19, 12, 21.5, 12, 22, 14.5);      // ring knuckle
  hand.cubicTo(23, 13, 25.5, 13.5, 26, 16);      // little knuckle
  hand.lineTo(26, 23);
  hand.cubicTo(26, 27, 24, 30, 20, 30);  // heel of the hand
  hand.lineTo(14, 30);
  hand.cubicTo(11, 30, 9.5, 28, 8, 26);
  hand.lineTo(3.5, 19.5);  // thumb
  hand.cubicTo(2.5, 17.5, 4.5, 15.5, 6.5, 17);
  hand.lineTo(10, 20);
  hand.closeSubpath();
  p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(hand);
  p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(18, 14.5), QPointF(18, 19));
  p.drawLine(QPointF(22, 15.5), QPointF(22, 19.5));
  p.end();
  *hotspot = QPoint(12, 1);
  return image;
}

// Rows being moved: three bars with an up-and-down arrow.
QImage DrawDrag() {
  QImage image = Canvas(32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(Qt::black, 1.2));
  const QColor bar(0x2f, 0x6f, 0xb3);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(i == 1 ? bar : QColor(Qt::white));
    p.drawRoundedRect(QRectF(3.5, 7.5 + i * 7, 16, 5), 1.5, 1.5);
  }
  QPainterPath arrow;
  arrow.moveTo(25, 2);
  arrow.lineTo(30, 9);
  arrow.lineTo(27, 9);
  arrow.lineTo(27, 23);
  arrow.lineTo(30, 23);
  arrow.lineTo(25, 30);
  arrow.lineTo(20, 23);
  arrow.lineTo(23, 23);
  arrow.lineTo(23, 9);
  arrow.lineTo(20, 9);
  arrow.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  p.end();
  return image;
}

// The program icon: a rounded tile of small coloured tesserae, the lower
// right ones turned, for a mosaic that is being turned into something new.
QImage DrawProgramIcon(int size) {
  QImage image = Canvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 256.0, size / 256.0);
  QLinearGradient back(0, 0, 256, 256);
  back.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
  back.setColorAt(1, QColor(0x0f, 0x2c, 0x52));
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  const QColor colours[] = {QColor(0xf2, 0xc1, 0x4e), QColor(0xf7, 0x8f, 0x3f),
                            QColor(0xe4, 0x57, 0x5b), QColor(0x5b, 0xc0, 0xbe),
                            QColor(0x8b, 0xd3, 0x6b), QColor(0xf4, 0xf1, 0xe8)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int k = (row * 3 + col * 2) % 6;
      p.save();
      p.translate(48 + col * 62 + 26, 48 + row * 62 + 26);
      if (row + col >= 3) p.rotate(45);
      p.setBrush(colours[k]);
      p.drawRoundedRect(QRectF(-24, -24, 48, 48), 8, 8);
      p.restore();
    }
  }
  p.end();
  return image;
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "tessaline_make_data: cannot write %s\n",
                 qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaline_make_data OUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("icons"))) {
    std::fprintf(stderr, "tessaline_make_data: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;

  QPoint hotspot;
  const QImage hand = DrawHand(&hotspot);
  ok &= Write(out.filePath(QStringLiteral("HAND-M.CUR")),
              IconFile(2, {{32, Dib(hand, true), hotspot.x(), hotspot.y()}}));
  ok &= Write(out.filePath(QStringLiteral("drag.ico")),
              IconFile(1, {{32, Dib(DrawDrag(), true)}}));

  std::vector<Entry> icon_entries;
  for (const int size : {32, 48, 128, 256}) {
    QImage icon = DrawProgramIcon(size);
    if (size == 32) {
      // The small image is 24-bit colour: flattened onto white.
      QImage flat(size, size, QImage::Format_RGB32);
      flat.fill(Qt::white);
      QPainter p(&flat);
      p.drawImage(0, 0, icon);
      p.end();
      icon = flat.convertToFormat(QImage::Format_RGB888);
      icon_entries.push_back({size, Dib(icon, false), 0, 0, 24});
    } else {
      icon_entries.push_back({size, Png(icon), 0, 0, 32});
    }
    ok &=
        Write(out.filePath(QStringLiteral("icons/tessaline-%1.png").arg(size)),
              Png(icon));
  }
  ok &= Write(out.filePath(QStringLiteral("icons/tessaline.ico")),
              IconFile(1, icon_entries));
  return ok ? 0 : 1;
}
