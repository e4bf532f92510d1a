#include "TabrinoU.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "Gauges.h"
#include "conversion/configuracao.h"
#include "conversion/padroes.h"
#include "conversion/tabelas.h"

namespace tabrino::app {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* rotulo(QWidget* pai, const char* nome, const char* texto, int x, int y) {
    auto* l = new QLabel(QString::fromUtf8(texto), pai);
    l->setObjectName(QString::fromLatin1(nome));
    l->move(x, y);
    l->adjustSize();  // sized to its text
    return l;
}

QLineEdit* campo(QWidget* pai, const char* nome, int y, const std::string& texto) {
    auto* e = new QLineEdit(q(texto), pai);
    e->setObjectName(QString::fromLatin1(nome));
    e->setGeometry(60, y, 177, 21);
    e->setCursorPosition(0);
    return e;
}

QComboBox* lista(QWidget* pai, const char* nome, const QStringList& itens, const std::string& escolhido) {
    auto* c = new QComboBox(pai);
    c->setObjectName(QString::fromLatin1(nome));
    c->setEditable(false);
    c->addItems(itens);
    c->setCurrentIndex(c->findText(q(escolhido), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // The style needs 22 rows for a drop-down at this font; the field below
    // starts at 38, so it still fits.
    c->setGeometry(60, 16, 121, 22);
    return c;
}

QPushButton* botao(QWidget* pai, const char* nome, const char* texto, int x) {
    auto* b = new QPushButton(QString::fromUtf8(texto), pai);
    b->setObjectName(QString::fromLatin1(nome));
    b->setGeometry(x, 282, 75, 25);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    return b;
}

TGauge* medidor(QWidget* pai, const char* nome, int y) {
    auto* g = new TGauge(pai);
    g->setObjectName(QString::fromLatin1(nome));
    g->setGeometry(282, y, 120, 105);
    return g;
}

}  // namespace

void ExibeCaixaModal(const Caixa& caixa, QWidget* dono) {
    const auto icone = caixa.tipo == Caixa::Tipo::Erro ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icone, q(caixa.titulo), q(caixa.texto), QMessageBox::Ok, dono);
    box.setObjectName(QStringLiteral("Caixa"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

TTabrinoF::TTabrinoF(QWidget* parent) : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // No title-bar buttons and no Close: on X11 Qt asks the window manager for
    // moving and resizing only. IceWM honours that everywhere (its task bar
    // too); jwm and Openbox offer Close in their own menus all the same.
    setObjectName(QStringLiteral("TabrinoF"));
    setWindowTitle(q(TituloAplicacao));

    // "MS Sans Serif" 8 pt does not exist here; Liberation Sans is the
    // closest installed face and keeps every caption inside its place.
    QFont fonte(QStringLiteral("Liberation Sans"));
    fonte.setStyleHint(QFont::SansSerif);
    fonte.setPointSize(8);
    setFont(fonte);

    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, paleta.color(QPalette::Button));
    setPalette(paleta);
    setAutoFillBackground(true);

    setFixedSize(489, 313);
    criaControles();

    if (const QScreen* tela = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), tela->availableGeometry()));

    conversor_ = std::make_unique<conv::Conversor>(*this);
    exibidor_ = [this](const Caixa& c) { ExibeCaixaModal(c, this); };
}

TTabrinoF::~TTabrinoF() = default;

void TTabrinoF::criaControles() {
    const conv::SenhasPadrao senhas = conv::LeSenhasPadrao();

    GroupBox1_ = new QGroupBox(QStringLiteral("Banco Origem:"), this);
    GroupBox1_->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1_->setGeometry(7, 3, 250, 135);
    Label1_ = rotulo(GroupBox1_, "Label1", "Banco:", 20, 18);
    Label2_ = rotulo(GroupBox1_, "Label2", "Servidor:", 12, 39);
    Label3_ = rotulo(GroupBox1_, "Label3", "Usuário:", 15, 60);
    Label4_ = rotulo(GroupBox1_, "Label4", "Senha:", 20, 84);
    Label5_ = rotulo(GroupBox1_, "Label5", "DataBase:", 4, 107);
    ComboBox1_ = lista(GroupBox1_, "ComboBox1", {QStringLiteral("MSSQL"), QStringLiteral("FIREBIRD")},
                       conv::PadraoBancoOrigem());
    Edit1_ = campo(GroupBox1_, "Edit1", 38, conv::PadraoServidorOrigem());
    Edit2_ = campo(GroupBox1_, "Edit2", 60, conv::PadraoUsuarioOrigem());
    Edit3_ = campo(GroupBox1_, "Edit3", 82, senhas.origem);
    Edit3_->setEchoMode(QLineEdit::Password);
    Edit4_ = campo(GroupBox1_, "Edit4", 104, conv::PadraoDataBaseOrigem());

    Gauge1_ = medidor(this, "Gauge1", 24);
    Button1_ = botao(this, "Button1", "Converter", 167);
    Button2_ = botao(this, "Button2", "Sair", 246);

    GroupBox2_ = new QGroupBox(QStringLiteral("Banco Destino:"), this);
    GroupBox2_->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2_->setGeometry(7, 139, 250, 135);
    Label6_ = rotulo(GroupBox2_, "Label6", "Banco:", 20, 18);
    Label7_ = rotulo(GroupBox2_, "Label7", "Servidor:", 12, 39);
    Label8_ = rotulo(GroupBox2_, "Label8", "Usuário:", 15, 60);
    Label9_ = rotulo(GroupBox2_, "Label9", "Senha:", 20, 84);
    Label10_ = rotulo(GroupBox2_, "Label10", "DataBase:", 4, 107);
    ComboBox2_ =
        lista(GroupBox2_, "ComboBox2", {QStringLiteral("MSSQL"), QStringLiteral("FIREBIRD"), QStringLiteral("MYSQL")},
              conv::PadraoBancoDestino());
    Edit5_ = campo(GroupBox2_, "Edit5", 38, conv::PadraoServidorDestino());
    Edit6_ = campo(GroupBox2_, "Edit6", 60, conv::PadraoUsuarioDestino());
    Edit7_ = campo(GroupBox2_, "Edit7", 82, senhas.destino);
    Edit7_->setEchoMode(QLineEdit::Password);
    Edit8_ = campo(GroupBox2_, "Edit8", 104, conv::PadraoDataBaseDestino());

    Label11_ = rotulo(this, "Label11", "Conversão do Banco de Dados:", 272, 8);
    Gauge2_ = medidor(this, "Gauge2", 161);
    Label12_ = rotulo(this, "Label12", "Conversão da Tabela:", 272, 145);

    ListBox1_ = new QListWidget(this);
    ListBox1_->setObjectName(QStringLiteral("ListBox1"));
    ListBox1_->setGeometry(384, 24, 100, 241);
    for (const std::string& nome : conv::ListaTabelas()) ListBox1_->addItem(q(nome));
    ListBox1_->hide();

    connect(Button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2_, &QPushButton::clicked, this, [this] { Button2Click(); });

    setTabOrder(ComboBox1_, Edit1_);
    setTabOrder(Edit1_, Edit2_);
    setTabOrder(Edit2_, Edit3_);
    setTabOrder(Edit3_, Edit4_);
    setTabOrder(Edit4_, Button1_);
    setTabOrder(Button1_, Button2_);
    setTabOrder(Button2_, ComboBox2_);
    setTabOrder(ComboBox2_, Edit5_);
    setTabOrder(Edit5_, Edit6_);
    setTabOrder(Edit6_, Edit7_);
    setTabOrder(Edit7_, Edit8_);
    setTabOrder(Edit8_, ListBox1_);
}

void TTabrinoF::Button1Click() {
    // A click let through while the run handles pending events: a second
    // run would reopen the connections under the first one's queries.
    if (conversor_->Executando()) {
        ++cliquesRecusados_;
        return;
    }
    ultimoResultado_ = conversor_->Converte();
    if (fechamentoPendente_) {
        fechamentoPendente_ = false;
        close();
    }
}

void TTabrinoF::Button2Click() { close(); }

void TTabrinoF::closeEvent(QCloseEvent* event) {
    if (conversor_ && conversor_->Executando()) {
        // Taken up once the run has returned.
        fechamentoPendente_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

// The source group: ComboBox1 and Edit1 to Edit4, whole and untrimmed.
conv::DadosConexao TTabrinoF::Origem() const {
    return {ComboBox1_->currentText().toStdString(), Edit1_->text().toStdString(), Edit2_->text().toStdString(),
            Edit3_->text().toStdString(), Edit4_->text().toStdString()};
}

// The target group: ComboBox2 and Edit5 to Edit8.
conv::DadosConexao TTabrinoF::Destino() const {
    return {ComboBox2_->currentText().toStdString(), Edit5_->text().toStdString(), Edit6_->text().toStdString(),
            Edit7_->text().toStdString(), Edit8_->text().toStdString()};
}

std::vector<std::string> TTabrinoF::ListaTabelas() const {
    std::vector<std::string> nomes;
    nomes.reserve(static_cast<std::size_t>(ListBox1_->count()));
    for (int i = 0; i < ListBox1_->count(); ++i) nomes.push_back(ListBox1_->item(i)->text().toStdString());
    return nomes;
}

conv::Gauge& TTabrinoF::ProgressoGeral() { return Gauge1_->modelo(); }
conv::Gauge& TTabrinoF::ProgressoTabela() { return Gauge2_->modelo(); }

void TTabrinoF::LegendaTabela(const std::string& texto) {
    // Long table names would run past the window's right edge: the caption
    // stops there with an ellipsis, and the tooltip holds it whole.
    const QString legenda = q(texto);
    const int largura = width() - Label12_->x();
    Label12_->setText(Label12_->fontMetrics().elidedText(legenda, Qt::ElideRight, largura));
    Label12_->setToolTip(legenda);
    Label12_->adjustSize();
}

void TTabrinoF::ProcessaMensagens() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    proximaAtualizacao_ = std::chrono::steady_clock::now() + intervaloAtualizacao_;
}

void TTabrinoF::AtualizaTela() {
    const auto agora = std::chrono::steady_clock::now();
    if (agora < proximaAtualizacao_) return;
    proximaAtualizacao_ = agora + intervaloAtualizacao_;
    // Exposes, paints and the window manager's pings only. Keys, clicks and
    // close requests stay queued for the next ProcessaMensagens, and no
    // timer or socket handler runs in the middle of a table.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
}

void TTabrinoF::MessageBox(const std::string& texto, const std::string& titulo) {
    exibe(Caixa{Caixa::Tipo::Aviso, texto, titulo});
}

void TTabrinoF::MostraErro(const std::string& mensagem) {
    exibe(Caixa{Caixa::Tipo::Erro, mensagem, std::string(TituloAplicacao)});
}

void TTabrinoF::SetExibidorDeCaixas(ExibidorDeCaixas exibidor) {
    exibidor_ = exibidor ? std::move(exibidor) : [this](const Caixa& c) { ExibeCaixaModal(c, this); };
}

void TTabrinoF::exibe(Caixa caixa) { exibidor_(caixa); }

}  // namespace tabrino::app
