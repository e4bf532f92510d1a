/*
 * Matches the columns of two open queries by name and moves one value at a time between them.
 * emparelha yields pointers to the queries' own fields, so its pairs are usable only while those
 * fields exist. transfere then runs for each pair on the current records, with EscritaDe choosing
 * the accessor from the source type.
 */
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
        // The search goes on after a match, so two target columns of one name give two pairs.
        for (const auto& nomeDestino : nomesDestino)
            if (nomeOrigem == nomeDestino)
                pares.push_back(
                    Par{campo.DataType(), &origem.FieldByName(nomeOrigem), &destino.FieldByName(nomeOrigem)});
    }
    return pares;
}

Escrita EscritaDe(FieldType regra) {
    switch (regra) {
    case FieldType::ftString:
    case FieldType::ftBCD:
    case FieldType::ftInteger: return Escrita::Texto;
    case FieldType::ftDate:
    case FieldType::ftDateTime: return Escrita::Data;
    case FieldType::ftFloat: return Escrita::Real;
    case FieldType::ftBoolean: return Escrita::Logico;
    // Other integer types such as ftSmallint and ftLargeint land here; only ftInteger travels as
    // text.
    default: return Escrita::Valor;
    }
}

void transfere(const Par& p) {
    switch (EscritaDe(p.regra)) {
    case Escrita::Texto: p.destino->SetAsString(Apara(p.origem->AsString())); break;
    case Escrita::Data: {
        const double dias = p.origem->AsDateTime();
        // An empty date writes nothing, so the target field keeps the state it had in the pending
        // record.
        if (dias > 0) p.destino->SetAsDateTime(dias);
        break;
    }
    case Escrita::Real: p.destino->SetAsFloat(p.origem->AsFloat()); break;
    case Escrita::Logico: p.destino->SetAsString(p.origem->AsBoolean() ? "S" : "N"); break;
    case Escrita::Valor: p.destino->SetValue(p.origem->GetValue()); break;
    }
}

}  // namespace tabrino::conv
