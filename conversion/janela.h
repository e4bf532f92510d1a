#pragma once
// What the conversion run needs of its window. The Qt window, the command
// line and the tests each implement it.

#include <string>
#include <vector>

#include "gauge.h"

namespace tabrino::conv {

enum class Controle { ComboBox1, Edit1, Edit2, Edit3, Edit4, ComboBox2, Edit5, Edit6, Edit7, Edit8 };

class Janela {
public:
    virtual ~Janela() = default;
    // The text of a settings control, whole and untrimmed (UTF-8).
    virtual std::string Texto(Controle c) const = 0;
    // The entries of the hidden table list (ListBox1).
    virtual std::vector<std::string> ListaTabelas() const = 0;
    virtual Gauge& Gauge1() = 0;
    virtual Gauge& Gauge2() = 0;
    // Caption of Label12.
    virtual void LegendaTabela(const std::string& texto) = 0;
    // Handles every pending window event, returning as soon as none is left.
    virtual void ProcessaMensagens() = 0;
    // Modal box with a text, a caption, one OK button, no icon.
    virtual void MessageBox(const std::string& texto, const std::string& titulo) = 0;
    // The box for a failure that escapes the run: the message (full stop rule
    // already applied), the application's title, a stop icon, OK.
    virtual void MostraErro(const std::string& mensagem) = 0;
};

}  // namespace tabrino::conv
