// Every subcommand of the tuple, relation and relvar commands, in one list
// sorted by name. The list generates the error-code operation enum
// (Kova_ErrorOp) and its name table, each command's dispatch rows and the
// declarations of their handlers, so a new subcommand is one line here and
// one handler. Each command shows its subcommands in this order in its
// "bad subcommand" message.
//
//   OP(ENUM, "name")    an operation named in error codes: KOVA_OP_<ENUM>
//   TUPLE_ROW(...), RELATION_ROW(...), RELVAR_ROW(...)
//                       a row of that command's table (lumo::SubCmd): name,
//                       handler, minWords, maxWords (every word counted, the
//                       command included; lumo::AnyWords for no limit) and
//                       the usage text after the subcommand
//
// A user of the list passes a macro for each kind and KOVA_SUBCMD_SKIP for
// the kinds it does not want, or takes one kind through KOVA_OPERATIONS,
// KOVA_TUPLE_ROWS, KOVA_RELATION_ROWS or KOVA_RELVAR_ROWS.
//
// The usage texts stay byte for byte, as scripts match them:
// kept: relation foreach "?attr-list?script" without a space, relation
// restrict and restrictwith "relValue", relvar deleteone "relvarName
// relvarName", relvar restrictone "relvarValue" and "value 2".
#ifndef KOVA_SUBCMDS_H
#define KOVA_SUBCMDS_H

// Expands to nothing for any arguments, so a kind given this macro contributes no text to the
// expansion.
#define KOVA_SUBCMD_SKIP(...)

// The lines of one kind alone.
#define KOVA_OPERATIONS(OP)                                                                        \
    KOVA_SUBCOMMANDS(OP, KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP)
// Each one-kind macro passes its argument for one kind and skips the other three. For example,
// KOVA_TUPLE_ROWS(KOVA_SUBCMD_ROW) expands to just the tuple rows as braced initialisers ending in
// commas, in list order, starting with "assign". These can be defined before KOVA_SUBCOMMANDS
// because macros expand only where they are used.
#define KOVA_TUPLE_ROWS(ROW)                                                                       \
    KOVA_SUBCOMMANDS(KOVA_SUBCMD_SKIP, ROW, KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP)
// The relation rows begin with "array" (6 to 6 words: relation array relationValue arrayName
// keyAttr valueAttr) and end with "wrap".
#define KOVA_RELATION_ROWS(ROW)                                                                    \
    KOVA_SUBCOMMANDS(KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP, ROW, KOVA_SUBCMD_SKIP)
// The relvar rows begin with "association" and include rows such as "exists", "path" and
// "transaction" that have no OP line of their own.
#define KOVA_RELVAR_ROWS(ROW)                                                                      \
    KOVA_SUBCOMMANDS(KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP, KOVA_SUBCMD_SKIP, ROW)

// The rows of one command as initialisers of its table.
#define KOVA_SUBCMD_ROW(name, handler, minWords, maxWords, syntax)                                 \
    {name, handler, minWords, maxWords, syntax},

// Entries are ordered by subcommand name; where several share a name, the OP line comes first,
// then the tuple, relation and relvar rows. OP takes two arguments and every row macro takes five,
// and no usage text contains a comma, so each line splits into exactly those arguments. Word
// counts include the command: relvar names allows 2 to 3 words, "relvar names" alone or with a
// pattern. The "destroy" entry has an OP but no row.
#define KOVA_SUBCOMMANDS(OP, TUPLE_ROW, RELATION_ROW, RELVAR_ROW)                                  \
    OP(ARRAY, "array")                                                                             \
    RELATION_ROW("array", RelationArrayCmd, 6, 6, "relation arrayName keyAttr valueAttr")          \
    OP(ASSIGN, "assign")                                                                           \
    TUPLE_ROW("assign", TupleAssignCmd, 3, lumo::AnyWords,                                         \
              "tupleValue ?attrName | attr-var-pair ... ?")                                        \
    RELATION_ROW("assign", RelationAssignCmd, 3, lumo::AnyWords,                                   \
                 "relationValue ?attrName | attr-var-list ...?")                                   \
    OP(ASSOCIATION, "association")                                                                 \
    RELVAR_ROW("association", RelvarAssociationCmd, 9, 9,                                          \
               "name refrngRelvar refrngAttrList refToSpec refToRelvar refToAttrList refrngSpec")  \
    TUPLE_ROW("attributes", TupleAttributesCmd, 3, 3, "tupleValue")                                \
    RELATION_ROW("attributes", RelationAttributesCmd, 3, 3, "relationValue")                       \
    OP(BODY, "body")                                                                               \
    RELATION_ROW("body", RelationBodyCmd, 3, 3, "relationValue")                                   \
    OP(CARDINALITY, "cardinality")                                                                 \
    RELATION_ROW("cardinality", RelationCardinalityCmd, 3, 3, "relationValue")                     \
    OP(COMPOSE, "compose")                                                                         \
    RELATION_ROW("compose", RelationComposeCmd, 4, lumo::AnyWords,                                 \
                 "relation1 relation2 ?-using joinAttrs?")                                         \
    OP(CONSTRAINT, "constraint")                                                                   \
    RELVAR_ROW("constraint", RelvarConstraintCmd, 2, lumo::AnyWords, "subcommand ?arg ...?")       \
    OP(CORRELATION, "correlation")                                                                 \
    RELVAR_ROW("correlation", RelvarCorrelationCmd, 12, 13,                                        \
               "?-complete? name corrRelvar corr-attr-list1 relvar1 attr-list1 spec1 "             \
               "corr-attr-list2 relvar2 attr-list2 spec2")                                         \
    OP(CREATE, "create")                                                                           \
    TUPLE_ROW("create", TupleCreateCmd, 4, 4, "heading name-value-list")                           \
    RELATION_ROW("create", RelationCreateCmd, 3, lumo::AnyWords, "heading ?tuple1 tuple2 ...?")    \
    RELVAR_ROW("create", RelvarCreateCmd, 5, lumo::AnyWords,                                       \
               "relvarName heading id1 ?id2 id3 ...?")                                             \
    OP(DEGREE, "degree")                                                                           \
    TUPLE_ROW("degree", TupleDegreeCmd, 3, 3, "tupleValue")                                        \
    RELATION_ROW("degree", RelationDegreeCmd, 3, 3, "relationValue")                               \
    OP(DELETE, "delete")                                                                           \
    RELVAR_ROW("delete", RelvarDeleteCmd, 5, 5, "relvarName tupleVarName expr")                    \
    OP(DELETEONE, "deleteone")                                                                     \
    RELVAR_ROW("deleteone", RelvarDeleteOneCmd, 3, lumo::AnyWords,                                 \
               "relvarName relvarName ?attrName1 value1 attrName2 value2 ...?")                    \
    OP(DESTROY, "destroy")                                                                         \
    OP(DICT, "dict")                                                                               \
    RELATION_ROW("dict", RelationDictCmd, 5, 5, "relation keyAttr valueAttr")                      \
    OP(DIVIDE, "divide")                                                                           \
    RELATION_ROW("divide", RelationDivideCmd, 5, 5, "dividend divisor mediator")                   \
    OP(DUNION, "dunion")                                                                           \
    RELATION_ROW("dunion", RelationDunionCmd, 4, lumo::AnyWords,                                   \
                 "relation1 relation2 ?relation3 ...?")                                            \
    RELVAR_ROW("dunion", RelvarDunionCmd, 3, lumo::AnyWords, "relvarName ?relationValue ...?")     \
    OP(ELIMINATE, "eliminate")                                                                     \
    TUPLE_ROW("eliminate", TupleEliminateCmd, 3, lumo::AnyWords, "tupleValue ?attr? ...")          \
    RELATION_ROW("eliminate", RelationEliminateCmd, 3, lumo::AnyWords,                             \
                 "relationValue ?attr ... ?")                                                      \
    OP(EMPTYOF, "emptyof")                                                                         \
    RELATION_ROW("emptyof", RelationEmptyofCmd, 3, 3, "relationValue")                             \
    OP(EQUAL, "equal")                                                                             \
    TUPLE_ROW("equal", TupleEqualCmd, 4, 4, "tuple1 tuple2")                                       \
    OP(EVAL, "eval")                                                                               \
    RELVAR_ROW("eval", RelvarEvalCmd, 3, lumo::AnyWords, "arg ?arg ...?")                          \
    RELVAR_ROW("exists", RelvarExistsCmd, 3, 3, "relvarName")                                      \
    OP(EXTEND, "extend")                                                                           \
    TUPLE_ROW("extend", TupleExtendCmd, 3, lumo::AnyWords, "tupleValue ?name type value ... ?")    \
    RELATION_ROW("extend", RelationExtendCmd, 4, lumo::AnyWords,                                   \
                 "relationValue tupleVarName ?attr1 type1 expr1 ... attrN typeN exprN?")           \
    OP(EXTRACT, "extract")                                                                         \
    TUPLE_ROW("extract", TupleExtractCmd, 4, lumo::AnyWords, "tupleValue attr ?...?")              \
    RELATION_ROW("extract", RelationExtractCmd, 4, lumo::AnyWords,                                 \
                 "relationValue attrName ?attrName2 ...?")                                         \
    OP(FOREACH, "foreach")                                                                         \
    RELATION_ROW("foreach", RelationForeachCmd, 5, 7,                                              \
                 "tupleVarName relationValue ?-ascending | -descending? ?attr-list?script")        \
    OP(FROMDICT, "fromdict")                                                                       \
    RELATION_ROW("fromdict", RelationFromdictCmd, 7, 7,                                            \
                 "dictValue keyattr keytype valueattr valuetype")                                  \
    OP(FROMLIST, "fromlist")                                                                       \
    RELATION_ROW("fromlist", RelationFromlistCmd, 5, 5, "list attribute type")                     \
    OP(GET, "get")                                                                                 \
    TUPLE_ROW("get", TupleGetCmd, 3, 3, "tupleValue")                                              \
    OP(GROUP, "group")                                                                             \
    RELATION_ROW("group", RelationGroupCmd, 4, lumo::AnyWords,                                     \
                 "relation newattribute ?attr1 attr2 ...?")                                        \
    OP(HEADING, "heading")                                                                         \
    TUPLE_ROW("heading", TupleHeadingCmd, 3, 3, "tupleValue")                                      \
    RELATION_ROW("heading", RelationHeadingCmd, 3, 3, "relationValue")                             \
    OP(IDENTIFIERS, "identifiers")                                                                 \
    RELVAR_ROW("identifiers", RelvarIdentifiersCmd, 3, 3, "relvarName")                            \
    OP(INSERT, "insert")                                                                           \
    RELATION_ROW("insert", RelationInsertCmd, 3, lumo::AnyWords,                                   \
                 "relationValue ?name-value-list ...?")                                            \
    RELVAR_ROW("insert", RelvarInsertCmd, 3, lumo::AnyWords, "relvarName ?name-value-list ...?")   \
    OP(INTERSECT, "intersect")                                                                     \
    RELATION_ROW("intersect", RelationIntersectCmd, 4, lumo::AnyWords,                             \
                 "relation1 relation2 ?relation3 ...?")                                            \
    RELVAR_ROW("intersect", RelvarIntersectCmd, 3, lumo::AnyWords,                                 \
               "relvarName ?relationValue ...?")                                                   \
    OP(IS, "is")                                                                                   \
    RELATION_ROW("is", RelationIsCmd, 5, 5, "relation1 compareop relation2")                       \
    OP(ISEMPTY, "isempty")                                                                         \
    RELATION_ROW("isempty", RelationIsemptyCmd, 3, 3, "relationValue")                             \
    OP(ISNOTEMPTY, "isnotempty")                                                                   \
    RELATION_ROW("isnotempty", RelationIsnotemptyCmd, 3, 3, "relationValue")                       \
    OP(ISSAMETYPE, "issametype")                                                                   \
    RELATION_ROW("issametype", RelationIssametypeCmd, 4, 4, "relation1 relation2")                 \
    OP(JOIN, "join")                                                                               \
    RELATION_ROW("join", RelationJoinCmd, 4, lumo::AnyWords,                                       \
                 "relation1 relation2 ?-using joinAttrs relation3 ... ?")                          \
    OP(LIST, "list")                                                                               \
    RELATION_ROW("list", RelationListCmd, 3, 6,                                                    \
                 "relationValue ?attrName ? ?-ascending | -descending? sortAttrList? ?")           \
    OP(MINUS, "minus")                                                                             \
    RELATION_ROW("minus", RelationMinusCmd, 4, 4, "relation1 relation2")                           \
    RELVAR_ROW("minus", RelvarMinusCmd, 4, 4, "relvarName relationValue")                          \
    OP(NAMES, "names")                                                                             \
    RELVAR_ROW("names", RelvarNamesCmd, 2, 3, "?pattern?")                                         \
    OP(PARTITION, "partition")                                                                     \
    RELVAR_ROW("partition", RelvarPartitionCmd, 7, lumo::AnyWords,                                 \
               "name super super-attrs sub1 sub1-attrs ?sub2 sub2-attrs sub3 sub3-attrs ...?")     \
    RELVAR_ROW("path", RelvarPathCmd, 3, 3, "relvarName")                                          \
    OP(PROCEDURAL, "procedural")                                                                   \
    RELVAR_ROW("procedural", RelvarProceduralCmd, 5, lumo::AnyWords,                               \
               "name relvarName1 ?relvarName2 ...? script")                                        \
    OP(PROJECT, "project")                                                                         \
    TUPLE_ROW("project", TupleProjectCmd, 3, lumo::AnyWords, "tupleValue ?attr? ...")              \
    RELATION_ROW("project", RelationProjectCmd, 3, lumo::AnyWords, "relationValue ?attr ... ?")    \
    OP(RANK, "rank")                                                                               \
    RELATION_ROW("rank", RelationRankCmd, 5, 6,                                                    \
                 "relationValue ?-ascending | -descending? rankAttr newAttr")                      \
    OP(RELATION, "relation")                                                                       \
    TUPLE_ROW("relation", TupleRelationCmd, 3, 3, "tupleValue")                                    \
    OP(RENAME, "rename")                                                                           \
    TUPLE_ROW("rename", TupleRenameCmd, 3, lumo::AnyWords, "tupleValue ?oldname newname ... ?")    \
    RELATION_ROW("rename", RelationRenameCmd, 3, lumo::AnyWords,                                   \
                 "relationValue ?oldname newname ... ?")                                           \
    OP(RESTRICT, "restrict")                                                                       \
    RELATION_ROW("restrict", RelationRestrictCmd, 5, 5, "relValue tupleVarName expr")              \
    OP(RESTRICTONE, "restrictone")                                                                 \
    RELVAR_ROW("restrictone", RelvarRestrictOneCmd, 5, lumo::AnyWords,                             \
               "relvarValue attr value ?attr2 value 2 ...?")                                       \
    OP(RESTRICTWITH, "restrictwith")                                                               \
    RELATION_ROW("restrictwith", RelationRestrictWithCmd, 4, 4, "relValue expr")                   \
    OP(SEMIJOIN, "semijoin")                                                                       \
    RELATION_ROW("semijoin", RelationSemijoinCmd, 4, lumo::AnyWords,                               \
                 "relation1 relation2 ?-using joinAttrs?")                                         \
    OP(SEMIMINUS, "semiminus")                                                                     \
    RELATION_ROW("semiminus", RelationSemiminusCmd, 4, lumo::AnyWords,                             \
                 "relation1 relation2 ?-using joinAttrs?")                                         \
    OP(SET, "set")                                                                                 \
    RELVAR_ROW("set", RelvarSetCmd, 3, 4, "relvar ?relationValue?")                                \
    OP(SUMMARIZE, "summarize")                                                                     \
    RELATION_ROW(                                                                                  \
        "summarize", RelationSummarizeCmd, 5, lumo::AnyWords,                                      \
        "relationValue perRelation relationVarName ?attr1 type1 expr1 ... attrN typeN exprN?")     \
    OP(SUMMARIZEBY, "summarizeby")                                                                 \
    RELATION_ROW(                                                                                  \
        "summarizeby", RelationSummarizebyCmd, 5, lumo::AnyWords,                                  \
        "relationValue perRelation relationVarName ?attr1 type1 expr1 ... attrN typeN exprN?")     \
    OP(TABLE, "table")                                                                             \
    RELATION_ROW("table", RelationTableCmd, 3, lumo::AnyWords,                                     \
                 "heading ?value-list1 value-list2 ...?")                                          \
    OP(TAG, "tag")                                                                                 \
    RELATION_ROW(                                                                                  \
        "tag", RelationTagCmd, 4, 8,                                                               \
        "relation attrName ?-ascending | -descending sort-attr-list? ?-within attr-list?")         \
    OP(TCLOSE, "tclose")                                                                           \
    RELATION_ROW("tclose", RelationTcloseCmd, 3, 3, "relation")                                    \
    OP(TIMES, "times")                                                                             \
    RELATION_ROW("times", RelationTimesCmd, 4, lumo::AnyWords,                                     \
                 "relation1 relation2 ?relation3 ...?")                                            \
    OP(TRACE, "trace")                                                                             \
    RELVAR_ROW("trace", RelvarTraceCmd, 4, lumo::AnyWords, "option type ?arg arg ...?")            \
    RELVAR_ROW("transaction", RelvarTransactionCmd, 3, 3, "transaction option")                    \
    OP(TUPLE, "tuple")                                                                             \
    RELATION_ROW("tuple", RelationTupleCmd, 3, 3, "relationValue")                                 \
    OP(UINSERT, "uinsert")                                                                         \
    RELATION_ROW("uinsert", RelationUinsertCmd, 3, lumo::AnyWords,                                 \
                 "relationValue ?name-value-list ...?")                                            \
    RELVAR_ROW("uinsert", RelvarUinsertCmd, 3, lumo::AnyWords, "relvarName ?name-value-list ...?") \
    OP(UNGROUP, "ungroup")                                                                         \
    RELATION_ROW("ungroup", RelationUngroupCmd, 4, 4, "relation attribute")                        \
    OP(UNION, "union")                                                                             \
    RELATION_ROW("union", RelationUnionCmd, 4, lumo::AnyWords,                                     \
                 "relation1 relation2 ?relation3 ...?")                                            \
    RELVAR_ROW("union", RelvarUnionCmd, 3, lumo::AnyWords, "relvarName ?relationValue ...?")       \
    OP(UNSET, "unset")                                                                             \
    RELVAR_ROW("unset", RelvarUnsetCmd, 2, lumo::AnyWords, "?relvar1 relvar2 ...?")                \
    OP(UNWRAP, "unwrap")                                                                           \
    TUPLE_ROW("unwrap", TupleUnwrapCmd, 4, 4, "tupleValue tupleAttribute")                         \
    RELATION_ROW("unwrap", RelationUnwrapCmd, 4, 4, "relationValue attribute")                     \
    OP(UPDATE, "update")                                                                           \
    TUPLE_ROW("update", TupleUpdateCmd, 3, lumo::AnyWords,                                         \
              "tupleValue ?attr1 value1 attr2 value2?")                                            \
    RELATION_ROW("update", RelationUpdateCmd, 6, 6, "relationValue tupleVarName expr script")      \
    RELVAR_ROW("update", RelvarUpdateCmd, 6, 6, "relvarName tupleVarName expr script")             \
    OP(UPDATEONE, "updateone")                                                                     \
    RELVAR_ROW("updateone", RelvarUpdateOneCmd, 6, 6,                                              \
               "relvarName tupleVarName idValueList script")                                       \
    OP(UPDATEPER, "updateper")                                                                     \
    RELVAR_ROW("updateper", RelvarUpdatePerCmd, 4, 4, "relvarName relationValue")                  \
    OP(WRAP, "wrap")                                                                               \
    TUPLE_ROW("wrap", TupleWrapCmd, 4, lumo::AnyWords, "tupleValue newAttr ?attr attr2 ...?")      \
    RELATION_ROW("wrap", RelationWrapCmd, 4, lumo::AnyWords,                                       \
                 "relationValue newAttr ?attr attr2 ...?")

#endif
