#pragma once
// The help window: the maker's name, web address, an advertising line and a contact line. Created
// once at start; "确定" and the close box only hide it.

#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QPushButton* Button1; // "确定"
    QLabel* Label1;       // the maker's name (a link)
    QLabel* Label2;       // the web address (a link)
    QLabel* Label3;       // advertising line
    QLabel* Label4;       // contact line

    // The address both links open.
    static QUrl MakerUrl();

    void Button1Click();
    void Label2Click();
    void Label1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
