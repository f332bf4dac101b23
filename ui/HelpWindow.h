#pragma once
// The help window: the maker's name, web address, an advertising line and a contact line. Created
// once at start; "确定" and the close box only hide it.

#include <QUrl>
#include <QWidget>

class QLabel;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // The address both links open.
    static QUrl makerUrl();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openMakerSite();

    // The two links; their object names are Label1 (the maker's name) and Label2 (the web address).
    QLabel* m_makerLink;
    QLabel* m_addressLink;
};
