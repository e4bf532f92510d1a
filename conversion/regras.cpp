#include "regras.h"

#include <string>

#include "tabelas.h"

namespace tabrino::conv {

using da::FieldType;

std::vector<Par> emparelha(da::Query& origem, da::Query& destino) {
    std::vector<std::string> nomesDestino;
    const int nDestino = destino.FieldCount();
    nomesDestino.reserve(static_cast<std::size_t>(nDestino));
    for (int j = 0; j < nDestino; ++j) nomesDestino.push_back(MaiusculasAscii(destino.Fields(j).FieldName()));

    std::vector<Par> pares;
    const int nOrigem = origem.FieldCount();
    for (int i = 0; i < nOrigem; ++i) {
        da::Field& campo = origem.Fields(i);
        const std::string nomeOrigem = MaiusculasAscii(campo.FieldName());
        for (const auto& nomeDestino : nomesDestino)
            if (nomeOrigem == nomeDestino)
                pares.push_back(
                    Par{campo.DataType(), &origem.FieldByName(nomeOrigem), &destino.FieldByName(nomeOrigem)});
    }
    return pares;
}

void transfere(const Par& p) {
    switch (p.regra) {
    case FieldType::ftString:
    case FieldType::ftBCD:
    case FieldType::ftInteger: p.destino->SetAsString(Apara(p.origem->AsString())); break;
    case FieldType::ftDate:
    case FieldType::ftDateTime: {
        const double dias = p.origem->AsDateTime();
        if (dias > 0) p.destino->SetAsDateTime(dias);
        break;
    }
    case FieldType::ftFloat: p.destino->SetAsFloat(p.origem->AsFloat()); break;
    case FieldType::ftBoolean: p.destino->SetAsString(p.origem->AsBoolean() ? "S" : "N"); break;
    default: p.destino->SetValue(p.origem->GetValue()); break;
    }
}

}  // namespace tabrino::conv
