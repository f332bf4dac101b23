/*
 * Declares the model behind the summary's list of paths. Its PathEffect vector is set whole by
 * setEffects and can be sorted by any of its four columns. Path text is read through the
 * ChangeStore pointer, so the store must outlive the model.
 */
#pragma once
// The summary's list of paths: each path's net effect, one row each, drawn from the store.

#include "changes/ChangeSummary.h"

#include <QAbstractTableModel>

class EffectsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { EffectColumn, PathColumn, FromColumn, CountColumn };

    explicit EffectsModel(const ChangeStore* store, QObject* parent = nullptr);

    void setEffects(std::vector<PathEffect> effects);
    const std::vector<PathEffect>& effects() const { return m_effects; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // Not owned; read whenever a cell or sort key needs a path.
    const ChangeStore* m_store;
    std::vector<PathEffect> m_effects;
};
