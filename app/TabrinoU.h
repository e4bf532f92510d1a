#pragma once
// The program's one window: the settings of both databases, the two pie
// gauges, the hidden table list and the buttons that start the run and close
// the program.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "conversion/conversor.h"
#include "conversion/janela.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tabrino::app {

class TGauge;

// The application's title: the window caption, the task bar and the error box.
inline constexpr std::string_view TituloAplicacao = "Conversão de Banco de Dados";

// A box the window shows: a plain notice (no icon) or the error box (stop icon).
struct Caixa {
    enum class Tipo { Aviso, Erro };
    Tipo tipo = Tipo::Aviso;
    std::string texto;
    std::string titulo;
};

// Shows a box modally, with one OK button, and returns when it is closed.
void ExibeCaixaModal(const Caixa& caixa, QWidget* dono);

class TTabrinoF : public QWidget, public conv::Janela {
public:
    explicit TTabrinoF(QWidget* parent = nullptr);
    ~TTabrinoF() override;

    // "Converter": the conversion run; refused while one is in progress.
    void Button1Click();
    // "Sair": closes the window (after the run, when one is in progress).
    void Button2Click();

    // conv::Janela
    conv::DadosConexao Origem() const override;
    conv::DadosConexao Destino() const override;
    std::vector<std::string> ListaTabelas() const override;
    conv::Gauge& ProgressoGeral() override;
    conv::Gauge& ProgressoTabela() override;
    void LegendaTabela(const std::string& texto) override;
    void ProcessaMensagens() override;
    void AtualizaTela() override;
    void MessageBox(const std::string& texto, const std::string& titulo) override;
    void MostraErro(const std::string& mensagem) override;

    // Replaces the modal boxes (tests record them instead of waiting on them).
    using ExibidorDeCaixas = std::function<void(const Caixa&)>;
    void SetExibidorDeCaixas(ExibidorDeCaixas exibidor);

    // The least time between two repaints during a table's walk (200 ms
    // unless changed; tests use 0 to repaint at every record).
    void SetIntervaloAtualizacao(std::chrono::milliseconds intervalo) { intervaloAtualizacao_ = intervalo; }

    conv::Conversor& conversor() { return *conversor_; }
    // How the last run through Button1Click ended; clicks refused so far.
    std::optional<conv::Resultado> UltimoResultado() const { return ultimoResultado_; }
    int CliquesRecusados() const { return cliquesRecusados_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void criaControles();
    void exibe(Caixa caixa);

    QGroupBox* GroupBox1_ = nullptr;
    QLabel* Label1_ = nullptr;
    QLabel* Label2_ = nullptr;
    QLabel* Label3_ = nullptr;
    QLabel* Label4_ = nullptr;
    QLabel* Label5_ = nullptr;
    QComboBox* ComboBox1_ = nullptr;
    QLineEdit* Edit1_ = nullptr;
    QLineEdit* Edit2_ = nullptr;
    QLineEdit* Edit3_ = nullptr;
    QLineEdit* Edit4_ = nullptr;
    TGauge* Gauge1_ = nullptr;
    QPushButton* Button1_ = nullptr;
    QPushButton* Button2_ = nullptr;
    QGroupBox* GroupBox2_ = nullptr;
    QLabel* Label6_ = nullptr;
    QLabel* Label7_ = nullptr;
    QLabel* Label8_ = nullptr;
    QLabel* Label9_ = nullptr;
    QLabel* Label10_ = nullptr;
    QComboBox* ComboBox2_ = nullptr;
    QLineEdit* Edit5_ = nullptr;
    QLineEdit* Edit6_ = nullptr;
    QLineEdit* Edit7_ = nullptr;
    QLineEdit* Edit8_ = nullptr;
    QLabel* Label11_ = nullptr;
    TGauge* Gauge2_ = nullptr;
    QLabel* Label12_ = nullptr;
    QListWidget* ListBox1_ = nullptr;

    // Created after the controls: the run reads them through Janela.
    std::unique_ptr<conv::Conversor> conversor_;
    ExibidorDeCaixas exibidor_;
    bool fechamentoPendente_ = false;
    std::optional<conv::Resultado> ultimoResultado_;
    int cliquesRecusados_ = 0;
    std::chrono::milliseconds intervaloAtualizacao_{200};
    std::chrono::steady_clock::time_point proximaAtualizacao_{};
};

}  // namespace tabrino::app
