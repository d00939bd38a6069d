/* Tessaline skin: a Qt style sheet. A quiet blue-grey window, white fields,
   one accent colour. Buttons, frames and options stay white, as the window
   designs them, and so do its fonts and geometry. */

QWidget#Form1 {
  background-color: #eef1f5;
}

QGroupBox {
  background-color: #ffffff;
  border: 1px solid #b6c1cf;
  border-radius: 4px;
  margin-top: 8px;
}
QGroupBox::title {
  subcontrol-origin: margin;
  left: 9px;
  padding: 0 3px;
  color: #1d4e89;
}
QGroupBox#Frame3 {
  margin-top: 0px;
  border-color: #cfd7e2;
}

QRadioButton {
  background-color: #ffffff;
  color: #16324f;
}
QRadioButton:disabled {
  color: #8a96a6;
}
QRadioButton::indicator {
  width: 11px;
  height: 11px;
  border: 1px solid #6f7f94;
  border-radius: 6px;
  background-color: #ffffff;
}
QRadioButton::indicator:hover {
  border-color: #1d4e89;
}
QRadioButton::indicator:checked {
  background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                    stop: 0 #1d4e89, stop: 0.5 #1d4e89,
                                    stop: 0.62 #ffffff, stop: 1 #ffffff);
}

QPushButton {
  color: #16324f;
  background-color: #ffffff;
  border: 1px solid #9aa8ba;
  border-radius: 4px;
  padding: 0px 6px;
}
QPushButton:hover {
  border-color: #1d4e89;
  background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1 #d2def0);
}
QPushButton:pressed {
  background-color: #c4d3e9;
}
QPushButton:focus {
  border-color: #1d4e89;
}
QPushButton:disabled {
  color: #8a96a6;
  border-color: #c7ced8;
  background-color: #ffffff;
}

QLineEdit {
  background-color: #ffffff;
  color: #16324f;
  border: 1px solid #9aa8ba;
  border-radius: 3px;
  padding: 0px 4px;
  selection-background-color: #1d4e89;
  selection-color: #ffffff;
}
QLineEdit:focus {
  border-color: #1d4e89;
}
QLineEdit:disabled {
  background-color: #e7ebf0;
  color: #8a96a6;
}

QTableView#ListView1 {
  background-color: #ffffff;
  color: #16324f;
  border: 1px solid #9aa8ba;
  selection-background-color: #1d4e89;
  selection-color: #ffffff;
}
QHeaderView::section {
  background-color: #dfe6ef;
  color: #16324f;
  border: none;
  border-right: 1px solid #b6c1cf;
  border-bottom: 1px solid #b6c1cf;
  padding: 2px 6px;
}

QProgressBar {
  background-color: #ffffff;
  color: #16324f;
  border: 1px solid #9aa8ba;
  border-radius: 4px;
  text-align: center;
}
QProgressBar::chunk {
  background-color: #8fb8e3;
  border-radius: 3px;
}

QToolTip {
  background-color: #fffbe6;
  color: #16324f;
  border: 1px solid #b6c1cf;
  padding: 3px;
}
