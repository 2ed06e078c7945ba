#pragma once

#include <QString>

// A marker file that exists while the program runs: finding it at start means the
// previous run did not end normally.
class CNirtaCrushChecker
{
public:
    explicit CNirtaCrushChecker(int secrecyLevel);
    ~CNirtaCrushChecker();

    QString path() const { return m_path; }
    bool exists() const;
    void create();
    bool created() const { return m_created; }

private:
    QString m_path;
    bool m_created = false;
};
