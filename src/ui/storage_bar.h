#pragma once

#include <QFrame>

class QLabel;

namespace tavelo {

// The board-memory bar under the board's file list: a caption, "used / total МБ" and a thin track
// whose fill shows the used share.
class StorageBar : public QFrame
{
    Q_OBJECT

public:
    static constexpr int TRACK_HEIGHT_PX = 6;

    explicit StorageBar(QWidget* parent = nullptr);

    // Sizes in bytes, from the board's file-system statistics. A total of 0 or less changes nothing;
    // a used size above the total shows a full bar. The fill is sized once per call.
    void set_usage(qint64 total, qint64 used);
    // No board: no figures, an empty track.
    void clear();

    QString value_text() const;
    int fill_width() const;
    int track_width() const;

private:
    void _retranslate();

    // The last figures shown, so a language change can word them again; total 0 before any.
    qint64 _total = 0;
    qint64 _used = 0;
    QLabel* _title = nullptr;
    QLabel* _value = nullptr;
    QFrame* _track = nullptr;
    QFrame* _fill = nullptr;
};

} // namespace tavelo
